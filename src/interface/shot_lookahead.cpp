#include "interface/shot_lookahead.h"

#include "framing/stream_words.h"
#include "packets/catalogue.h"
#include "packets/packet_header.h"
#include "packets/packet_views.h"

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
    const word* p = begin;
    for (; p < end && !cloud.expects_no_more_shots(); ++p) {
        if (!is_start_word(*p)) continue;
        const std::uint32_t kind = *p & 0xFF;
        const word* body = p + 1;
        unsigned type_index = type::unknown;
        if (kind == long_header_kind) {
            if (body == end) break;
            type_index = type_index_of(*body >> 16, *body & 0xFFFF);
            ++body;
        } else if (kind != void_header_kind) {
            type_index = cloud.short_ids().catalogue_entries(kind).type_of(cloud.short_ids().lookup(kind).version);
        }
        if (type_index == type::laser_shot_2angles) announce<laser_shot_2angles>(cloud, body, end);
        if (type_index == type::laser_shot_2angles_rad) announce<laser_shot_2angles_rad>(cloud, body, end);
    }
    cloud.expected_shots_announced();
    return p;
}

} // namespace tessel
