/*
 * Turns words, chunks and preambles into the raw bytes a decoder reads, for tests to join with the
 * preamble first. Words go through one little-endian writer, while a chunk writes its own
 * four-byte header. Nothing is escaped here, so callers pass escape pairs themselves.
 */
#pragma once
// Builders of framed byte strings for the decoder tests.

#include "wire/stream_preamble.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tervox_test {

inline std::string preamble_text(const tessel::preamble_bytes& p)
{
    return std::string(reinterpret_cast<const char*>(p.data()), p.size());
}
inline const std::string single_preamble_text = preamble_text(tessel::single_preamble);
inline const std::string multiplex_preamble_text = preamble_text(tessel::multiplex_preamble);

inline void append_word(std::string& bytes, std::uint32_t w)
{
    // Lowest byte first: 0xFFFFFF05 becomes 05 FF FF FF.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((w >> (8 * i)) & 0xFF));
}

// Words as little-endian bytes.
inline std::string word_bytes(std::initializer_list<std::uint32_t> words)
{
    std::string bytes;
    for (const auto w : words) append_word(bytes, w);
    return bytes;
}

// A chunk of the multiplexed layout: length, chunk id, payload.
inline std::string chunk(std::uint16_t chunk_id, std::string_view payload)
{
    std::string bytes;
    // The length counts the payload without the header and has 16 bits, so a payload must stay
    // within 65535 bytes. For id 300 and "north,first" the header is 0B 00 2C 01.
    const auto length = static_cast<std::uint16_t>(payload.size());
    bytes.push_back(static_cast<char>(length & 0xFF));
    bytes.push_back(static_cast<char>(length >> 8));
    bytes.push_back(static_cast<char>(chunk_id & 0xFF));
    bytes.push_back(static_cast<char>(chunk_id >> 8));
    bytes.append(payload);
    return bytes;
}

using words = std::vector<std::uint32_t>;

} // namespace tervox_test
