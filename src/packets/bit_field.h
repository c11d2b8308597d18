#pragma once
// Fields of any width at any bit position of a run of little-endian 32-bit words.
// Bit b of a body is bit (b mod 32) of word (b div 32); a field's lowest bit comes
// first. A field never reads or writes outside the words it is given: bits past
// the last word read as 0 and writes to them are dropped.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace tessel {

using word = std::uint32_t;

namespace detail {
constexpr std::uint64_t low_mask(unsigned width)
{
    return width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
}
} // namespace detail

// The width bits (1 to 64) at bit position pos of words[0, nwords).
inline std::uint64_t read_bits(const word* words, std::size_t nwords, std::size_t pos, unsigned width) noexcept
{
    const std::size_t index = pos >> 5;
    const unsigned shift = static_cast<unsigned>(pos & 31);
    if (shift + width <= 32 && index < nwords) // the field lies inside one word
        return (words[index] >> shift) & detail::low_mask(width);
    if (width <= 32 && index + 1 < nwords) { // ... or across two
        const std::uint64_t pair = std::uint64_t{words[index]} | std::uint64_t{words[index + 1]} << 32;
        return (pair >> shift) & detail::low_mask(width);
    }
    std::uint64_t value = 0;
    for (unsigned got = 0; got < width;) {
        const std::size_t wi = pos >> 5;
        const unsigned bit = static_cast<unsigned>(pos & 31);
        const unsigned take = (32 - bit < width - got) ? 32 - bit : width - got;
        const std::uint64_t chunk = wi < nwords ? (std::uint64_t{words[wi]} >> bit) & detail::low_mask(take) : 0;
        value |= chunk << got;
        got += take;
        pos += take;
    }
    return value;
}

// Replaces exactly the width bits at bit position pos; the other bits of the words stay.
inline void write_bits(word* words, std::size_t nwords, std::size_t pos, unsigned width, std::uint64_t value) noexcept
{
    for (unsigned done = 0; done < width;) {
        const std::size_t wi = pos >> 5;
        const unsigned bit = static_cast<unsigned>(pos & 31);
        const unsigned take = (32 - bit < width - done) ? 32 - bit : width - done;
        if (wi < nwords) {
            const word mask = static_cast<word>(detail::low_mask(take) << bit);
            const word part = static_cast<word>(((value >> done) & detail::low_mask(take)) << bit);
            words[wi] = (words[wi] & ~mask) | part;
        }
        done += take;
        pos += take;
    }
}

// The holding type of a field of w bits: 8, 16, 32 or 64 bits wide.
template <unsigned W>
using uint_for = std::conditional_t<
    (W <= 8), std::uint8_t,
    std::conditional_t<(W <= 16), std::uint16_t, std::conditional_t<(W <= 32), std::uint32_t, std::uint64_t>>>;
template <unsigned W>
using int_for = std::make_signed_t<uint_for<W>>;

// width is 1 to 64: every signed field has a sign bit.
inline std::int64_t sign_extend(std::uint64_t bits, unsigned width) noexcept
{
    // NOLINTNEXTLINE(clang-analyzer-core.UndefinedBinaryOperatorResult)
    return static_cast<std::int64_t>(bits << (64 - width)) >> (64 - width);
}

inline float read_f32(const word* words, std::size_t nwords, std::size_t pos) noexcept
{
    return std::bit_cast<float>(static_cast<std::uint32_t>(read_bits(words, nwords, pos, 32)));
}
inline double read_f64(const word* words, std::size_t nwords, std::size_t pos) noexcept
{
    return std::bit_cast<double>(read_bits(words, nwords, pos, 64));
}
inline void write_f32(word* words, std::size_t nwords, std::size_t pos, float v) noexcept
{
    write_bits(words, nwords, pos, 32, std::bit_cast<std::uint32_t>(v));
}
inline void write_f64(word* words, std::size_t nwords, std::size_t pos, double v) noexcept
{
    write_bits(words, nwords, pos, 64, std::bit_cast<std::uint64_t>(v));
}

} // namespace tessel
