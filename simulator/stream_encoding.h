#pragma once
// The byte form shared by both framings: the 16-byte preambles, start words and the
// escape word. A packet travels as its start word followed by its data words, each
// little-endian; a data word from 0xFFFFFF00 up would read as a start word or an
// escape, so it travels as the escape word followed by its bitwise complement.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace tervox_sim {

using word = std::uint32_t;

inline constexpr word escape_word = 0xFFFFFF00;
inline constexpr word long_start_word = 0xFFFFFFFF;  // id and version in the next word
inline constexpr word void_start_word = 0xFFFFFFFE;  // id 65535, version 65535, body follows
// The start word of short id 1 to 253.
constexpr word short_start_word(std::uint8_t short_id) { return 0xFFFFFF00u | short_id; }
// The second word of a long header.
constexpr word id_version_word(std::uint32_t id, std::uint32_t version)
{
    return ((id & 0xFFFFu) << 16) | (version & 0xFFFFu);
}

inline constexpr std::size_t preamble_bytes = 16;
// Single layout (qvs single and kxt): 10 00 00 00 00 00 00 0B "Quorvant".
inline constexpr std::string_view single_preamble{"\x10\x00\x00\x00\x00\x00\x00\x0B" "Quorvant", preamble_bytes};
// Multiplexed layout: the same with 0C at byte 7.
inline constexpr std::string_view multiplex_preamble{"\x10\x00\x00\x00\x00\x00\x00\x0C" "Quorvant", preamble_bytes};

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
