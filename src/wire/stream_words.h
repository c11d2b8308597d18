#pragma once
// The words that delimit packets inside a framed stream: shared by both framings, the
// connections that stop at a packet's start, the simulator that writes streams and
// the tools that send them.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tessel {

static_assert(std::endian::native == std::endian::little, "stream words are little-endian and are read in place");

// The escape word precedes the bitwise complement of a data word in the start-word range.
inline constexpr std::uint32_t escape_word = 0xFFFFFF00u;
// Start words: the low byte names the header kind.
inline constexpr std::uint32_t long_start_word = 0xFFFFFFFFu; // id and version in the next word
inline constexpr std::uint32_t void_start_word = 0xFFFFFFFEu; // id 65535, version 65535
// The start word of short id 1 to 253.
constexpr std::uint32_t short_start_word(std::uint8_t short_id) { return escape_word | short_id; }
// The longest packet either framing delivers, start word included. A packet has no
// length field, so after a lost or inserted byte the packet being assembled would
// take in the rest of the stream: the bound turns that into a failure near the
// damage. It is the largest buffer the kxt framing can grow to.
inline constexpr std::uint32_t max_packet_words = 0xFFFE;

// Every word above the escape word starts a packet (and ends the one before it).
constexpr bool is_start_word(std::uint32_t w) { return w > escape_word; }
// Start words and the escape word: the words that are not plain data.
constexpr bool is_marker_word(std::uint32_t w) { return w >= escape_word; }

// The offset of the first start word that begins at any byte of bytes[0, n), or n
// when there is none.
inline std::size_t find_start_word(const char* bytes, std::size_t n)
{
    for (std::size_t i = 0; i + 4 <= n; ++i) {
        std::uint32_t w;
        std::memcpy(&w, bytes + i, sizeof w);
        if (is_start_word(w)) return i;
    }
    return n;
}

// A little-endian word at any byte address.
inline std::uint32_t load_word(const char* bytes)
{
    std::uint32_t w;
    std::memcpy(&w, bytes, sizeof w);
    return w;
}

// The number of plain data words at bytes before the first marker word, at most n.
// Blocks of words are tested together, without a branch per word (markers are rare
// in packet data); the test is written so that compilers turn it into vector code:
// as a signed number a marker is -256 to -1, so its upper 24 bits are all ones.
inline std::size_t plain_word_count(const char* bytes, std::size_t n)
{
    constexpr std::size_t block = 16;
    std::size_t k = 0;
    for (; k + block <= n; k += block) {
        std::uint32_t any = 0;
        // Unrolled before the vectoriser sees it, the loop would stay scalar.
#pragma GCC unroll 1
        for (std::size_t i = 0; i < block; ++i) {
            std::int32_t w;
            std::memcpy(&w, bytes + 4 * (k + i), sizeof w);
            any |= (w >> 8) == -1;
        }
        if (any != 0) break;
    }
    while (k < n && !is_marker_word(load_word(bytes + 4 * k))) ++k;
    return k;
}

} // namespace tessel
