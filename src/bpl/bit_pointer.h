#pragma once
// A bit address in memory: a byte address and the index 0..7 of a bit inside that byte.

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace bpl {

template <class Byte>
struct basic_bit_pointer {
    Byte* byte = nullptr;
    unsigned bit = 0; // invariant: 0..7

    constexpr basic_bit_pointer() = default;
    constexpr basic_bit_pointer(Byte* address, unsigned index = 0) : byte(address + index / 8), bit(index % 8) {}

    // A pointer to mutable bytes also points to constant ones.
    template <class Other>
    requires(!std::is_same_v<Other, Byte> &&
             std::is_same_v<const Other, Byte>) constexpr basic_bit_pointer(const basic_bit_pointer<Other>& other)
        : byte(other.byte), bit(other.bit)
    {}

    // Advances by d bits (d may be negative): whole bytes go into the address.
    constexpr basic_bit_pointer& operator+=(std::ptrdiff_t d)
    {
        const std::ptrdiff_t total = static_cast<std::ptrdiff_t>(bit) + d;
        std::ptrdiff_t bytes = total / 8;
        std::ptrdiff_t rest = total % 8;
        if (rest < 0) {
            rest += 8;
            --bytes;
        }
        byte += bytes;
        bit = static_cast<unsigned>(rest);
        return *this;
    }
    constexpr basic_bit_pointer& operator-=(std::ptrdiff_t d) { return *this += -d; }
    constexpr basic_bit_pointer& operator++() { return *this += 1; }

    friend constexpr basic_bit_pointer operator+(basic_bit_pointer p, std::ptrdiff_t d) { return p += d; }
    friend constexpr basic_bit_pointer operator-(basic_bit_pointer p, std::ptrdiff_t d) { return p += -d; }

    // The number of bits from b to a.
    friend constexpr std::ptrdiff_t operator-(const basic_bit_pointer& a, const basic_bit_pointer& b)
    {
        return (a.byte - b.byte) * 8 + (static_cast<std::ptrdiff_t>(a.bit) - static_cast<std::ptrdiff_t>(b.bit));
    }
    friend constexpr bool operator==(const basic_bit_pointer& a, const basic_bit_pointer& b)
    {
        return a.byte == b.byte && a.bit == b.bit;
    }
    friend constexpr bool operator<(const basic_bit_pointer& a, const basic_bit_pointer& b) { return a - b < 0; }
};

using bit_pointer = basic_bit_pointer<unsigned char>;
using const_bit_pointer = basic_bit_pointer<const unsigned char>;

} // namespace bpl
