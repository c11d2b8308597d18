#pragma once
// Reads a point stream through the exported functions as a caller that reads on
// after a damaged stretch does, keeping every point and every failure message.

#include <chrono>
#include <string>
#include <vector>

namespace tervox_test {

struct point_stream_outcome {
    // Each point as its bytes: position, attributes, time.
    std::vector<std::string> points;
    // The messages of the failed calls (the open's included), in order.
    std::vector<std::string> failures;
    bool ended = false; // a read gave the end of the stream
    bool opened = false;
    // How long the longest call (the open included) took.
    std::chrono::steady_clock::duration longest_call{};
};

// Reads on after failures of the stream's contents; stops at the end, at a failure
// of the network connection (a timeout, a socket error) and after 1000 failures.
point_stream_outcome read_point_stream(const std::string& uri);

// The last error that the library stored.
std::string library_last_error();

// True when the first points of `whole` are `part`'s points.
bool is_prefix(const std::vector<std::string>& part, const std::vector<std::string>& whole);

} // namespace tervox_test
