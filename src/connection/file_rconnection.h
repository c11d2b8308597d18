#pragma once
// Reads a stream recorded into a local file.

#include "connection/basic_connection.h"

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

namespace tessel {

class file_rconnection : public basic_rconnection {
public:
    // The file's own buffer: small readsome requests are served from it.
    static constexpr std::size_t read_buffer_size = 262144;
    // A request at least this large, made when the buffer is empty, is read straight
    // into the caller's bytes (POSIX systems): the decoder's reads of 64 KiB save
    // a copy through the buffer.
    static constexpr std::size_t direct_read_size = 16384;

    // uri is "file:" and the path, UTF-8 text passed to the file system unchanged
    // (on Windows as its wide characters). Opens the file at once; fails with
    // "Could not open \"<path>\" for reading!", or on Windows for a path that is
    // not UTF-8 "Could not open \"<path>\" for reading: the name is not UTF-8 text (byte N)".
    explicit file_rconnection(const std::string& uri);
    ~file_rconnection() override;

    std::uint32_t readsome(char* buffer, std::uint32_t n) override;
    // Both make the next readsome fail; safe from any thread.
    void cancel() override;
    void abort() override;

private:
    // Ends the input: the file is closed and later reads fail.
    std::uint32_t end_of_input();
#if defined(_WIN32)
    // Reads past the buffer straight into the caller's bytes fail under the
    // Windows C++ library, so every read goes through its file buffer.
    std::filebuf file_;
#else
    // Bytes read from the file, or 0 at its end; fails on an error of the read.
    std::size_t read_file(char* into, std::size_t n);
    std::string path_;
    int descriptor_ = -1;
    std::size_t held_begin_ = 0;
    std::size_t held_end_ = 0;
#endif
    std::vector<char> read_buffer_;
    std::atomic<bool> cancel_flag_{false};
};

// The stream name of a file: the path cut before its last '.', looking at the
// whole path (a dot in a folder name counts when the file name has none).
std::string file_stream_name(const std::string& path);

} // namespace tessel
