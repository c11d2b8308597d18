#pragma once
// Errors of the point and job streams name the byte position where the stream broke.

#include "base/tessel_exception.h"

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace tessel {

// The failure being handled. A library error becomes a runtime error with its text,
// " at " and the start of the last word taken (position - 4); others stay as they are.
inline std::exception_ptr current_failure_at(std::uint64_t position)
{
    try {
        throw;
    } catch (const tessel_exception& e) {
        return std::make_exception_ptr(
            std::runtime_error(std::string(e.what()) + " at " + std::to_string(position - 4)));
    } catch (...) {
        return std::current_exception();
    }
}

} // namespace tessel
