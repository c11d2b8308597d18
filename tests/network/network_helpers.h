#pragma once
// Small helpers of the network tests: reading a connection to its end, failure texts,
// stream files with packet start words.

#include "connection/basic_connection.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tervox_test {

// Everything a connection delivers until its readsome returns 0, in requests of `piece` bytes.
std::string read_to_end(tessel::basic_rconnection& connection, std::uint32_t piece = 4096);

// Exactly n bytes (fails the test when the stream ends first).
std::string read_exactly(tessel::basic_rconnection& connection, std::size_t n);

// The what() text of the exception that action throws, or "(no failure)".
std::string failure_of(const std::function<void()>& action);

// A stream of `words` little-endian words: a start word (0xFFFFFF01 + k % 200)
// at every word position divisible by 8, other words below 0xFFFFFF00.
std::string packet_stream(std::size_t words);

// Bytes 0, 1, 2, ... of a pattern that repeats every 251 bytes (no start words).
std::string pattern_bytes(std::size_t n);

} // namespace tervox_test
