#pragma once
// The 16 bytes that open a framed stream: eight bytes of layout, then "Quorvant".

#include <array>
#include <cstddef>
#include <cstdint>

namespace tessel {

inline constexpr std::size_t preamble_size = 16;
using preamble_bytes = std::array<unsigned char, preamble_size>;

// One substream follows (also the preamble of every multiplexed substream).
inline constexpr preamble_bytes single_preamble{0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B,
                                                'Q',  'u',  'o',  'r',  'v',  'a',  'n',  't'};
// Chunks of several substreams follow.
inline constexpr preamble_bytes multiplex_preamble{0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C,
                                                   'Q',  'u',  'o',  'r',  'v',  'a',  'n',  't'};

// The single preamble as the four little-endian words the kxt framing compares.
inline constexpr std::array<std::uint32_t, 4> single_preamble_words{
    0x00000010u, 0x0B000000u, 0x726F7551u /* "Quor" */, 0x746E6176u /* "vant" */};

} // namespace tessel
