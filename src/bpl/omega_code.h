#pragma once
// The variable-length code of an unsigned 64-bit x: the groups of the Elias omega code of
// n = x + 1 (modulo 2^64, so that every x has a code), then one 0 bit. A group of L bits is a 1
// (the leading bit of the number) followed by the number's bits 0..L-2, least significant first;
// it is preceded by the groups of L - 1. x = 0 is the single bit 0; x = 5 is 1 0, 1 0 1, 0.

#include <cstdint>

namespace bpl {

// An insertion of x with this code.
struct omega_code {
    std::uint64_t value;
};

// The bits of a code in stream order: bit k is bit k of low (k < 64) or bit k - 64 of high.
struct omega_bits {
    static constexpr unsigned max_bits = 78; // the code of 2^64 - 1
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    unsigned count = 0;

    constexpr bool bit(unsigned k) const { return ((k < 64 ? low >> k : high >> (k - 64)) & 1) != 0; }
};

omega_bits encode_omega(std::uint64_t x);

} // namespace bpl
