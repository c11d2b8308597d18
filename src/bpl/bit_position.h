#pragma once
// A position in a bit stream: a byte offset (as a standard stream offset) and a bit index 0..7.

#include <cstdint>

namespace bpl {

struct bit_position {
    std::int64_t byte = 0;
    unsigned bit = 0; // invariant: 0..7

    constexpr bit_position() = default;
    constexpr bit_position(std::int64_t byte_offset, unsigned bit_index) : byte(byte_offset), bit(bit_index) {}

    // A count of bits as a position: the byte offset is rounded down, so -1 is byte -1, bit 7.
    static constexpr bit_position from_bits(std::int64_t bits)
    {
        if (bits >= 0) return {bits / 8, static_cast<unsigned>(bits % 8)};
        const std::int64_t complement = ~bits; // -bits - 1, never negative
        return {-(complement / 8) - 1, 7u - static_cast<unsigned>(complement % 8)};
    }
    // The position as a count of bits from the start of the stream.
    constexpr std::int64_t bits() const { return byte * 8 + bit; }

    // The position that marks a failed positioning.
    static constexpr bit_position invalid() { return {-1, 0}; }
    constexpr bool is_valid() const { return byte != -1; }

    // Moves by a number of bytes and bits; bit indices above 7 carry into the byte offset.
    constexpr bit_position advanced(std::int64_t bytes, std::int64_t bits_more) const
    {
        bit_position p = from_bits(static_cast<std::int64_t>(bit) + bits_more);
        p.byte += byte + bytes;
        return p;
    }

    friend constexpr bool operator==(const bit_position&, const bit_position&) = default;
};

} // namespace bpl
