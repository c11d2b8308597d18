#pragma once
// Packets assembled word by word for the tests and benchmarks that hand packets to
// a consumer directly: a start word of one of the three header kinds, then the body.

#include "wire/stream_words.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace packet_words {

using word = std::uint32_t;

// Long header: id and version in word 1.
inline std::vector<word> long_packet(std::uint32_t id, std::uint32_t version, std::vector<word> body = {})
{
    std::vector<word> p{tessel::long_start_word, (id << 16) | (version & 0xFFFFu)};
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

inline std::vector<word> short_packet(std::uint32_t short_id, std::vector<word> body = {})
{
    std::vector<word> p{tessel::short_start_word(static_cast<std::uint8_t>(short_id))};
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

inline std::vector<word> void_packet(std::vector<word> body = {})
{
    std::vector<word> p{tessel::void_start_word};
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

// A header packet (1, 0): three empty texts and the given (id, version) entries.
inline std::vector<word> header_packet(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> entries)
{
    std::vector<word> body(12, 0);
    for (const auto& [id, version] : entries) body.push_back((id << 16) | version);
    return long_packet(1, 0, body);
}

} // namespace packet_words
