#pragma once
// Thrown by a network connection's blocking wait once the connection was aborted.

#include <stdexcept>

namespace tessel {

class cancelled : public std::runtime_error {
public:
    cancelled() : std::runtime_error("Operation canceled") {}
};

} // namespace tessel
