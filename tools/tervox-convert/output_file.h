#pragma once
// The output file of a conversion: bytes are collected in a large buffer and written
// in big blocks to the temporary name; commit() closes the file and gives it its
// final name. Write failures throw conversion_error naming the output file.

#include "conversion_error.h"
#include "staged_file.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace tervox_convert {

using tervox_tools::conversion_error;
using tervox_tools::staged_file;

class output_file {
public:
    explicit output_file(const std::string& path);
    ~output_file();
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    void write(std::string_view bytes);
    // Whether the file can go back to its start (a pipe cannot).
    bool rewritable() const;
    // Overwrites the first bytes of the file (a header of unchanged length) and goes
    // on writing at the end.
    void overwrite_start(std::string_view bytes);
    // Reads `records` records of `record_bytes` each from byte `from` on (fewer
    // where the file ends before) back in blocks, lets `change` alter each block in
    // place and writes it back (a file whose values are completed by what only the
    // end shows); a file written directly (a device) cannot.
    void rewrite_records(std::uint64_t from, std::size_t record_bytes, std::uint64_t records,
                         const std::function<void(char* records, std::size_t count)>& change);
    // Closes the file and renames it to its final name.
    void commit();

    const std::string& path() const { return staged_.final_path(); }

private:
    void flush();
    // Goes to byte `at` of the file, in moves that a long holds on every system.
    void seek_to(std::uint64_t at);
    [[noreturn]] void fail(const char* doing) const;

    staged_file staged_;
    std::FILE* file_ = nullptr;
    std::string buffer_;
};

} // namespace tervox_convert
