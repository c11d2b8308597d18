#pragma once
// The byte source behind every stream: a root class and a readable connection.

#include <chrono>
#include <cstdint>
#include <string>

namespace tessel {

// The name of a stream that no kind renames: the time in UTC as
// "UNNAMED_%y%m%d_%H%M%S", e.g. "UNNAMED_260119_093015".
std::string unnamed_stream_name(std::chrono::system_clock::time_point time);

class basic_connection {
public:
    basic_connection();
    virtual void open() {}
    virtual void close() {}
    // The hard stop: blocked waits end; later reads fail.
    virtual void abort() {}
    virtual ~basic_connection() = default;

    basic_connection(const basic_connection&) = delete;
    basic_connection& operator=(const basic_connection&) = delete;

    // Name of the stream: "UNNAMED_%y%m%d_%H%M%S" (UTC) until a kind replaces it.
    std::string name;
    // End of input reached: set by a readsome that delivers 0 bytes, never cleared.
    bool eof = false;
};

class basic_rconnection : public virtual basic_connection {
public:
    // Waits until a byte is available, the input has ended or the stream was
    // stopped; delivers 1 to n bytes, or 0 at the end of input. Sets gcount, adds
    // to position, and sets eof when it delivers 0.
    virtual std::uint32_t readsome(char* buffer, std::uint32_t n) = 0;
    virtual std::uint64_t tellg() { return position; }
    // The resume point of a stream that can be resumed; empty otherwise.
    virtual std::string continuation() { return {}; }
    // The soft stop: end the stream at a clean point.
    virtual void cancel() {}

    // Reads exactly n bytes unless the input ends first; fails when eof is already set.
    basic_rconnection& read(char* buffer, std::uint32_t n);

    // True while the end of input has not been reached.
    explicit operator bool() const { return !eof; }

    std::uint32_t gcount = 0;
    std::uint64_t position = 0;
};

} // namespace tessel
