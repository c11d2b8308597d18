#pragma once
// Floating-point numbers of any total width T and significand width M (M counts the hidden
// bit, exponent width T - M) as bit patterns: significand in bits 0..M-2, exponent in the next
// T - M bits, sign on top. (64, 53) is IEEE 754 binary64; (32, 24) is binary32 except that the
// significand is truncated toward zero instead of rounded.

#include <cstdint>

namespace bpl {

// Widths that the encoding supports: an exponent and a stored significand of at least 1 bit.
constexpr bool valid_float_widths(unsigned total, unsigned significand)
{
    return total <= 64 && significand >= 2 && total >= significand + 2;
}

// The bit pattern of v; values too large become infinity, values too small become subnormal
// or zero. The widths must be valid.
std::uint64_t encode_float(double v, unsigned total, unsigned significand);

// The value of a bit pattern (the inverse of encode_float for every value it produces).
double decode_float(std::uint64_t bits, unsigned total, unsigned significand);

} // namespace bpl
