#pragma once
// The output file of a conversion: bytes are collected in a large buffer and written
// in big blocks to the temporary name; commit() closes the file and gives it its
// final name. Write failures throw conversion_error naming the output file.

#include "staged_file.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace tervox_convert {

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
    // Closes the file and renames it to its final name.
    void commit();

    const std::string& path() const { return staged_.final_path(); }

private:
    void flush();
    [[noreturn]] void fail(const char* doing) const;

    staged_file staged_;
    std::FILE* file_ = nullptr;
    std::string buffer_;
};

} // namespace tervox_convert
