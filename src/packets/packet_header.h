#pragma once
// The three header kinds of a packet's start word.

#include "packets/bit_field.h"
#include "packets/short_id_table.h"
#include "wire/stream_words.h"

#include <cstdint>

namespace tessel {

inline constexpr std::uint32_t long_header_kind = long_start_word & 0xFF;
inline constexpr std::uint32_t void_header_kind = void_start_word & 0xFF;

struct packet_header {
    std::uint32_t id = 0;
    std::uint32_t version = 0;
    word* body_begin = nullptr;
    word* body_end = nullptr;
};

// Decodes the start word's low byte: 255 long (id and version in word 1), 254 void,
// 1 to 253 a short id of the table. A packet too short for its header has an empty body.
inline packet_header decode_header(word* begin, word* end, const short_id_table& short_ids) noexcept
{
    const std::uint32_t kind = begin[0] & 0xFF;
    packet_header h;
    h.body_end = end;
    if (kind == long_header_kind) {
        const word second = end - begin > 1 ? begin[1] : 0;
        h.id = second >> 16;
        h.version = second & 0xFFFF;
        h.body_begin = end - begin > 2 ? begin + 2 : end;
    } else if (kind == void_header_kind) {
        h.id = 65535;
        h.version = 65535;
        h.body_begin = begin + 1;
    } else {
        const id_version iv = short_ids.lookup(kind);
        h.id = iv.id;
        h.version = iv.version;
        h.body_begin = begin + 1;
    }
    return h;
}

} // namespace tessel
