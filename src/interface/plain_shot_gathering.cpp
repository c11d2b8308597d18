/*
 * Scans the stream's words packet by packet and records where the bodies of plain shots and their
 * echoes lie, without copying them. Each short id is classified once per call by comparing its
 * version walk with the two expected ones.
 */
#include "interface/plain_shot_gathering.h"

#include "packets/catalogue.h"
#include "packets/packet_header.h"
#include "wire/stream_words.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace tessel {

namespace {

using word = basic_buffer::word;

enum class plain_kind : std::uint8_t { not_looked_up, other, shot, echo };

constexpr std::size_t packet_words = plain_shot_run::packet_words;

// Listed in the order of the version walk, because walks_through() compares position by position.
constexpr std::array<std::uint8_t, 3> shot_walk = {type::laser_shot_2angles, type::laser_shot_1angle, type::laser_shot};
constexpr std::array<std::uint8_t, 1> echo_walk = {type::echo};

template <std::size_t N>
bool walks_through(basic_packets& consumer, std::uint32_t kind, const std::array<std::uint8_t, N>& types)
{
    const auto walk = consumer.short_id_types(kind);
    if (!std::equal(walk.begin(), walk.end(), types.begin(), types.end())) return false;
    return std::all_of(types.begin(), types.end(), [&](std::uint8_t t) { return consumer.selection.test(t); });
}

plain_kind kind_of(basic_packets& consumer, std::uint32_t kind)
{
    if (kind == long_header_kind || kind == void_header_kind) return plain_kind::other;
    if (walks_through(consumer, kind, shot_walk)) return plain_kind::shot;
    if (walks_through(consumer, kind, echo_walk)) return plain_kind::echo;
    return plain_kind::other;
}

bool plain_packet_at(const word* p, const word* end)
{
    // The strict comparison keeps p[packet_words] readable. An escape word in the body fails the
    // test, as its packet is longer than the fixed part.
    return end - p > static_cast<std::ptrdiff_t>(packet_words) && !is_marker_word(p[1]) && !is_marker_word(p[2]) &&
           !is_marker_word(p[3]) && is_start_word(p[packet_words]);
}

} // namespace

word* gather_plain_shot_run(basic_packets& consumer, word* begin, word* end, plain_shot_run& run)
{
    // Short ids looked up as they are met: the run holds no header that could change them.
    run.shot_count = 0;
    // Tested before the table is filled, so a call that finds no run stays cheap.
    if (!plain_packet_at(begin, end) || kind_of(consumer, begin[0] & 0xFF) != plain_kind::shot) return begin;
    std::array<plain_kind, 256> kinds;
    kinds.fill(plain_kind::not_looked_up);
    std::size_t echoes = 0;
    word* p = begin;
    for (; plain_packet_at(p, end); p += packet_words) {
        // The low byte of the start word is the index: 0xFFFFFF05 uses entry 5.
        plain_kind& k = kinds[p[0] & 0xFF];
        if (k == plain_kind::not_looked_up) k = kind_of(consumer, p[0] & 0xFF);
        if (k == plain_kind::shot) {
            if (run.shot_count == plain_shot_run::max_shots) break;
            run.shots[run.shot_count] = p + 1;
            // A new shot starts with no echoes, its end equal to the previous shot's. Shot, echo,
            // echo, shot, echo gives echoes_end 2 and 3.
            run.echoes_end[run.shot_count++] = static_cast<std::uint16_t>(echoes);
        } else if (k == plain_kind::echo && run.shot_count != 0 && echoes != plain_shot_run::max_echoes) {
            run.echoes[echoes++] = p + 1;
            run.echoes_end[run.shot_count - 1] = static_cast<std::uint16_t>(echoes);
        } else {
            break;
        }
    }
    // Still at a start word, since each step required one at p[packet_words].
    return p;
}

} // namespace tessel
