#pragma once
// A failed conversion: the tool prints "tervox-convert: " and the message and exits with 1.

#include <stdexcept>

namespace tervox_convert {

class conversion_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace tervox_convert
