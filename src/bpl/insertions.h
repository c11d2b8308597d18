#pragma once
// What a bit stream can insert, beside bool, bytes and texts: raw bits from memory, unsigned
// integers of a given width, floats of given widths and the variable-length code.

#include "bpl/bit_pointer.h"
#include "bpl/omega_code.h"

#include <cstddef>
#include <cstdint>

namespace bpl {

// n bits copied from memory.
struct raw_bits {
    const_bit_pointer source;
    std::size_t count;
};

// Bits 0..width-1 of value (width 1..64).
struct integer_bits {
    std::uint64_t value;
    unsigned width;
};
constexpr integer_bits bits(std::uint64_t value, unsigned width) { return {value, width}; }

// A float with total width and significand width (counting the hidden bit).
struct float_bits {
    double value;
    unsigned total;
    unsigned significand;
};
constexpr float_bits f64(double v) { return {v, 64, 53}; }
// The 32-bit form truncates the significand.
constexpr float_bits f32(double v) { return {v, 32, 24}; }

} // namespace bpl
