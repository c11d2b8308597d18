#pragma once
// A read of a connection whose input has already ended.

#include <stdexcept>

namespace tessel {

class read_past_end : public std::runtime_error {
public:
    read_past_end() : std::runtime_error("basic_rconnection: attempt to read beyond end of input!") {}
};

} // namespace tessel
