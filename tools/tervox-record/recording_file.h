#pragma once
// The file that a recording goes to, written as the bytes come, and ended at a
// clean point when the recording stops early (packet_edges.h).

#include "packet_edges.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace tervox_record {

class recording_file {
public:
    // Creates (or empties) the file; throws std::runtime_error with the system's reason.
    explicit recording_file(std::string path);
    ~recording_file();
    recording_file(const recording_file&) = delete;
    recording_file& operator=(const recording_file&) = delete;

    // Writes the bytes straight through; returns how many reached the file, fewer
    // than n after a failure, whose reason failure() then tells.
    std::size_t write(const char* bytes, std::size_t n);
    const std::string& failure() const { return failure_; }
    std::uint64_t written() const { return written_; }
    const std::string& path() const { return path_; }

    // Closes the file and ends it as the ending says; throws std::runtime_error
    // with the system's reason when it cannot.
    void end(const file_ending& ending);

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    std::uint64_t written_ = 0;
    std::string failure_;
};

} // namespace tervox_record
