#pragma once
// Errors of the point and job streams name the byte position where the stream broke.

#include "base/tessel_exception.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tessel {

// Throws a runtime error with the library error's text, " at " and the start of the
// last word taken (position - 4).
[[noreturn]] inline void throw_at_stream_position(const tessel_exception& e, std::uint64_t position)
{
    throw std::runtime_error(std::string(e.what()) + " at " + std::to_string(position - 4));
}

} // namespace tessel
