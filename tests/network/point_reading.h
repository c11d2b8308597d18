#pragma once
// A point stream read through the exported functions to its end or its first
// failure, with what it delivered, the failure's message and the time it took.

#include <chrono>
#include <cstdint>
#include <string>

namespace tervox_test {

struct stream_outcome {
    // Each point as its bytes: three floats, the attribute record, the time stamp.
    std::string points;
    std::size_t count = 0;
    bool failed = false; // the open or a read returned -1
    std::string message; // the last error after the failure
    std::chrono::steady_clock::duration took{};
};

// Opens uri as a point stream and reads batches of `batch` points until a
// read delivers nothing (the end) or fails; a failed read ends the reading.
stream_outcome read_point_stream(const std::string& uri, std::uint32_t batch);

// The message of the last failure of the exported functions.
std::string last_error();

} // namespace tervox_test
