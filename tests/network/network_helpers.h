#pragma once
// Small helpers of the network tests: reading a connection to its end, failure texts,
// stream files with packet start words.

#include "connection/basic_connection.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tervox_test {

// Everything a connection delivers until its readsome returns 0, in requests of `piece` bytes.
std::string read_to_end(tessel::basic_rconnection& connection, std::uint32_t piece = 4096);

// Exactly n bytes (fails the test when the stream ends first).
std::string read_exactly(tessel::basic_rconnection& connection, std::size_t n);

// The what() text of the exception that action throws, or "(no failure)".
std::string failure_of(const std::function<void()>& action);

// Aborts a connection from another thread unless released in time, so that a
// lost end of stream fails the test instead of hanging it.
class abort_unless_done {
public:
    abort_unless_done(tessel::basic_rconnection& connection, std::chrono::milliseconds limit);
    ~abort_unless_done();
    abort_unless_done(const abort_unless_done&) = delete;
    abort_unless_done& operator=(const abort_unless_done&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool done_ = false;
    std::thread watch_;
};

// "<handler>: <the system's text for an aborted operation>", as a socket
// error thrown by a completion handler reads.
std::string aborted_in(const char* handler);

// A stream of `words` little-endian words: a start word (0xFFFFFF01 + k % 200)
// at every word position divisible by 8, other words below 0xFFFFFF00.
std::string packet_stream(std::size_t words);

// Bytes 0, 1, 2, ... of a pattern that repeats every 251 bytes (no start words).
std::string pattern_bytes(std::size_t n);

} // namespace tervox_test
