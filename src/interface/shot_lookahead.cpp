#include "interface/shot_lookahead.h"

#include "wire/stream_words.h"
#include "packets/catalogue.h"
#include "packets/layout_table.h"
#include "packets/packet_header.h"
#include "packets/packet_views.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace tessel {

namespace {

using word = basic_buffer::word;

// n plain words follow p before end.
bool plain_words_follow(const word* p, const word* end, std::size_t n)
{
    if (static_cast<std::size_t>(end - p) < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (is_marker_word(p[i])) return false;
    return true;
}

template <class Shot>
void announce(pointcloud& cloud, const word* body, const word* end)
{
    constexpr std::size_t words = Shot::fixed_bits / 32;
    if (!plain_words_follow(body, end, words)) return;
    word copy[words];
    for (std::size_t i = 0; i < words; ++i) copy[i] = body[i];
    const Shot shot(copy, copy + words);
    cloud.expect_shot(shot.line_angle(), shot.frame_angle());
}

} // namespace

const word* announce_shots(pointcloud& cloud, const word* begin, const word* end)
{
    // The type of each short id and the words of its fixed part, looked up when it is
    // first met. The words of a packet's fixed part are passed over unseen: were one
    // a start word (a packet cut short), the shot it starts would not be announced.
    struct short_id_type {
        std::uint16_t index;
        std::uint16_t fixed_words;
    };
    constexpr std::uint16_t not_looked_up = 0xFFFF;
    std::array<short_id_type, 256> short_id_types;
    short_id_types.fill({not_looked_up, 0});
    const short_id_table& short_ids = cloud.short_ids();
    const word* p = begin;
    while (p < end && !cloud.expects_no_more_shots()) {
        const word w = *p++;
        if (!is_start_word(w)) continue;
        const std::uint32_t kind = w & 0xFF;
        const word* body = p;
        short_id_type type{type::unknown, 0};
        if (kind == long_header_kind) {
            if (body == end) break;
            type.index = static_cast<std::uint16_t>(type_index_of(*body >> 16, *body & 0xFFFF));
            ++body;
        } else if (kind != void_header_kind) {
            short_id_type& known = short_id_types[kind];
            if (known.index == not_looked_up) {
                known.index = static_cast<std::uint16_t>(
                    short_ids.catalogue_entries(kind).type_of(short_ids.lookup(kind).version));
                known.fixed_words = static_cast<std::uint16_t>(layout_of(known.index).fixed_bits / 32);
            }
            type = known;
        }
        if (type.index == type::laser_shot_2angles) announce<laser_shot_2angles>(cloud, body, end);
        if (type.index == type::laser_shot_2angles_rad) announce<laser_shot_2angles_rad>(cloud, body, end);
        p = body + std::min<std::size_t>(type.fixed_words, static_cast<std::size_t>(end - body));
    }
    cloud.expected_shots_announced();
    return p;
}

} // namespace tessel
