#pragma once
// Errors of the point and job streams name the byte position where the stream broke.

#include "base/tessel_exception.h"

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace tessel {

// Throws a runtime error with the library error's text, " at " and the start of the
// last word taken (position - 4).
[[noreturn]] inline void throw_at_stream_position(const tessel_exception& e, std::uint64_t position)
{
    throw std::runtime_error(std::string(e.what()) + " at " + std::to_string(position - 4));
}

// The failure being handled, with the position appended when it is a library error.
inline std::exception_ptr current_failure_at(std::uint64_t position)
{
    try {
        throw;
    } catch (const tessel_exception& e) {
        try {
            throw_at_stream_position(e, position);
        } catch (...) {
            return std::current_exception();
        }
    } catch (...) {
        return std::current_exception();
    }
}

} // namespace tessel
