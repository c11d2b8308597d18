#pragma once
// The words that delimit packets inside a framed stream, shared by both framings.

#include <bit>
#include <cstdint>
#include <cstring>

namespace tessel {

static_assert(std::endian::native == std::endian::little,
              "stream words are little-endian and are read in place");

// The escape word precedes the bitwise complement of a data word in the start-word range.
inline constexpr std::uint32_t escape_word = 0xFFFFFF00u;
// The start word of a body-less void packet.
inline constexpr std::uint32_t void_packet_word = 0xFFFFFFFEu;

// Every word above the escape word starts a packet (and ends the one before it).
constexpr bool is_start_word(std::uint32_t w) { return w > escape_word; }
// Start words and the escape word: the words that are not plain data.
constexpr bool is_marker_word(std::uint32_t w) { return w >= escape_word; }

// A little-endian word at any byte address.
inline std::uint32_t load_word(const char* bytes)
{
    std::uint32_t w;
    std::memcpy(&w, bytes, sizeof w);
    return w;
}

} // namespace tessel
