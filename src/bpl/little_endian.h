#pragma once
// The bit order of a stream: bit k is bit (k mod 8) of byte (k div 8), bit 0 being the least
// significant (mask 1). A value of n bits contributes its bits 0..n-1 in that order, so aligned
// 8, 16, 32 or 64-bit values come out as ordinary little-endian bytes.

#include "bpl/bit_pointer.h"

#include <cstddef>
#include <cstdint>

namespace bpl {

struct little_endian {
    static constexpr unsigned char mask(unsigned bit) { return static_cast<unsigned char>(1u << bit); }

    static constexpr bool get(const_bit_pointer p) { return (*p.byte & mask(p.bit)) != 0; }
    static constexpr void set(bit_pointer p, bool value)
    {
        if (value)
            *p.byte = static_cast<unsigned char>(*p.byte | mask(p.bit));
        else
            *p.byte = static_cast<unsigned char>(*p.byte & ~mask(p.bit));
    }

    // Copies n bits from src to dst, a byte at a time (memcpy where both share a bit index).
    // The two ranges must not overlap.
    static void copy(const_bit_pointer src, bit_pointer dst, std::size_t n);

    // Stores bits 0..width-1 of value (width 0..64) at p, keeping the other bits of the
    // bytes it touches.
    static constexpr void deposit(bit_pointer p, std::uint64_t value, unsigned width)
    {
        unsigned char* byte = p.byte;
        if (p.bit != 0 && width != 0) {
            const unsigned run = width < 8 - p.bit ? width : 8 - p.bit;
            // run is 1 to 7: p.bit is 1 to 7 here.
            // NOLINTNEXTLINE(clang-analyzer-core.UndefinedBinaryOperatorResult)
            const unsigned field = ((1u << run) - 1) << p.bit;
            *byte = static_cast<unsigned char>((*byte & ~field) | ((static_cast<unsigned>(value) << p.bit) & field));
            value >>= run;
            width -= run;
            ++byte;
        }
        for (; width >= 8; width -= 8, value >>= 8) *byte++ = static_cast<unsigned char>(value);
        if (width != 0) {
            const unsigned field = (1u << width) - 1;
            *byte = static_cast<unsigned char>((*byte & ~field) | (static_cast<unsigned>(value) & field));
        }
    }

    // Bits 0..width-1 of value (width 0..64) as the first width bits of bytes[0..(width+7)/8).
    static constexpr void pack(std::uint64_t value, unsigned width, unsigned char* bytes)
    {
        for (unsigned i = 0; i * 8 < width; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
    // The inverse of pack: bits beyond width are 0.
    static constexpr std::uint64_t unpack(const unsigned char* bytes, unsigned width)
    {
        std::uint64_t value = 0;
        for (unsigned i = 0; i * 8 < width; ++i) value |= std::uint64_t{bytes[i]} << (8 * i);
        return width >= 64 ? value : value & ((std::uint64_t{1} << width) - 1);
    }
};

} // namespace bpl
