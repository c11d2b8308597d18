#pragma once
// The byte form shared by both framings: the 16-byte preambles, start words and the
// escape word. A packet travels as its start word followed by its data words, each
// little-endian; a data word from 0xFFFFFF00 up would read as a start word or an
// escape, so it travels as the escape word followed by its bitwise complement.

#include "wire/stream_preamble.h"
#include "wire/stream_words.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace tervox_sim {

using word = std::uint32_t;

using tessel::escape_word;
using tessel::long_start_word;
using tessel::short_start_word;
using tessel::void_start_word;
// The second word of a long header.
constexpr word id_version_word(std::uint32_t id, std::uint32_t version)
{
    return ((id & 0xFFFFu) << 16) | (version & 0xFFFFu);
}

inline constexpr std::size_t preamble_bytes = tessel::preamble_size;
inline const std::string_view single_preamble{reinterpret_cast<const char*>(tessel::single_preamble.data()),
                                              preamble_bytes};
inline const std::string_view multiplex_preamble{reinterpret_cast<const char*>(tessel::multiplex_preamble.data()),
                                                 preamble_bytes};

inline char* store_le32(char* out, word w) noexcept
{
    const unsigned char b[4] = {static_cast<unsigned char>(w), static_cast<unsigned char>(w >> 8),
                                static_cast<unsigned char>(w >> 16), static_cast<unsigned char>(w >> 24)};
    std::memcpy(out, b, 4);
    return out + 4;
}

// The most bytes a packet of n words can take: every data word escaped.
constexpr std::size_t max_encoded_bytes(std::size_t words) { return 8 * words; }

// Writes one data word, escaped when it is from 0xFFFFFF00 up; returns the new end.
inline char* encode_data_word(char* out, word w) noexcept
{
    if (w >= escape_word) {
        out = store_le32(out, escape_word);
        w = ~w;
    }
    return store_le32(out, w);
}

// Writes a packet whose first word is its start word (written as it stands) and
// whose other words are data; returns the new end. At most max_encoded_bytes.
inline char* encode_packet(char* out, std::span<const word> packet_words) noexcept
{
    if (packet_words.empty()) return out;
    out = store_le32(out, packet_words[0]);
    for (std::size_t i = 1; i < packet_words.size(); ++i) out = encode_data_word(out, packet_words[i]);
    return out;
}

// Appends a packet (start word first) to out in its byte form.
void append_escaped(std::string& out, std::span<const word> packet_words);

} // namespace tervox_sim
