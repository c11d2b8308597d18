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

// A run takes the packets of short ids that the version walk offers to exactly what a
// shot packet (laser_shot_2angles) or an echo packet is offered to: the pass does what
// those types' handlers do.
plain_kind kind_of(basic_packets& consumer, std::uint32_t kind)
{
    if (kind == long_header_kind || kind == void_header_kind) return plain_kind::other;
    const auto walk = consumer.short_id_types(kind);
    if (walk.empty() || (walk[0] != type::laser_shot_2angles && walk[0] != type::echo)) return plain_kind::other;
    static const basic_packets::offered_types shot = basic_packets::types_offered_for(type::laser_shot_2angles);
    static const basic_packets::offered_types echo = basic_packets::types_offered_for(type::echo);
    const bool is_shot = walk[0] == type::laser_shot_2angles;
    const auto types = (is_shot ? shot : echo).span();
    if (!std::equal(walk.begin(), walk.end(), types.begin(), types.end())) return plain_kind::other;
    if (!std::all_of(types.begin(), types.end(), [&](std::uint8_t t) { return consumer.selection.test(t); }))
        return plain_kind::other;
    return is_shot ? plain_kind::shot : plain_kind::echo;
}

bool plain_packet_at(const word* p, const word* end)
{
    return end - p > static_cast<std::ptrdiff_t>(packet_words) && !is_marker_word(p[1]) && !is_marker_word(p[2]) &&
           !is_marker_word(p[3]) && is_start_word(p[packet_words]);
}

} // namespace

word* gather_plain_shot_run(basic_packets& consumer, word* begin, word* end, plain_shot_run& run)
{
    // Short ids looked up as they are met: the run holds no header that could change them.
    run.shot_count = 0;
    if (!plain_packet_at(begin, end) || kind_of(consumer, begin[0] & 0xFF) != plain_kind::shot) return begin;
    std::array<plain_kind, 256> kinds;
    kinds.fill(plain_kind::not_looked_up);
    std::size_t echoes = 0;
    word* p = begin;
    for (; plain_packet_at(p, end); p += packet_words) {
        plain_kind& k = kinds[p[0] & 0xFF];
        if (k == plain_kind::not_looked_up) k = kind_of(consumer, p[0] & 0xFF);
        if (k == plain_kind::shot) {
            if (run.shot_count == plain_shot_run::max_shots) break;
            run.shots[run.shot_count] = p + 1;
            run.echoes_end[run.shot_count++] = static_cast<std::uint16_t>(echoes);
        } else if (k == plain_kind::echo && run.shot_count != 0 && echoes != plain_shot_run::max_echoes) {
            run.echoes[echoes++] = p + 1;
            run.echoes_end[run.shot_count - 1] = static_cast<std::uint16_t>(echoes);
        } else {
            break;
        }
    }
    return p;
}

} // namespace tessel
