#pragma once
// The 16 bytes that open a framed stream or a waveform file: eight bytes of layout,
// then "Quorvant". Byte 7 names the layout.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tessel {

inline constexpr std::size_t preamble_size = 16;
using preamble_bytes = std::array<unsigned char, preamble_size>;

// The preamble of the layout whose number byte 7 carries.
constexpr preamble_bytes preamble_of(unsigned char layout)
{
    return {0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, layout, 'Q', 'u', 'o', 'r', 'v', 'a', 'n', 't'};
}

// One substream follows (also the preamble of every multiplexed substream, of a kxt
// stream, and the bytes that dovy datagrams leave out).
inline constexpr preamble_bytes single_preamble = preamble_of(0x0B);
// Chunks of several substreams follow.
inline constexpr preamble_bytes multiplex_preamble = preamble_of(0x0C);

// The single preamble as the four little-endian words the kxt framing compares.
inline constexpr std::array<std::uint32_t, 4> single_preamble_words = [] {
    std::array<std::uint32_t, 4> words{};
    for (std::size_t i = 0; i < preamble_size; ++i) words[i / 4] |= std::uint32_t{single_preamble[i]} << (8 * (i % 4));
    return words;
}();
static_assert(single_preamble_words[2] == 0x726F7551u); // "Quor"

} // namespace tessel
