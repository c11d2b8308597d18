#include "interface/plain_shot_gathering.h"

#include "packets/catalogue.h"
#include "packets/packet_header.h"
#include "wire/stream_words.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

static_assert(packet_words == 4, "a packet's body and the next start word are four words");

bool plain_packet_at(const word* p, const word* end)
{
    if (end - p <= static_cast<std::ptrdiff_t>(packet_words)) return false;
#if defined(__SSE2__)
    // The four words after the start word at once: as signed numbers (the sign bit
    // flipped), a marker word is above escape_word - 1 and a start word above escape_word.
    constexpr int sign = std::numeric_limits<int>::min();
    const __m128i words = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)), _mm_set1_epi32(sign));
    const __m128i bounds = _mm_set_epi32(
        static_cast<int>(escape_word ^ 0x80000000u), static_cast<int>((escape_word - 1) ^ 0x80000000u),
        static_cast<int>((escape_word - 1) ^ 0x80000000u), static_cast<int>((escape_word - 1) ^ 0x80000000u));
    // Above its bound: word 4 only.
    return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(words, bounds))) == 0x8;
#else
    return !is_marker_word(p[1]) && !is_marker_word(p[2]) && !is_marker_word(p[3]) && is_start_word(p[packet_words]);
#endif
}

} // namespace

word* gather_plain_shot_run(basic_packets& consumer, word* begin, word* end, plain_shot_run& run)
{
    // Short ids looked up as they are met: the run holds no header that could change them.
    run.shot_count = 0;
    if (!plain_packet_at(begin, end) || kind_of(consumer, begin[0] & 0xFF) != plain_kind::shot) return begin;
    std::array<plain_kind, 256> kinds;
    kinds.fill(plain_kind::not_looked_up);
    kinds[begin[0] & 0xFF] = plain_kind::shot;
    // Counted here and stored once: a store into the run could be one into its counts.
    std::size_t shots = 0, echoes = 0;
    word* p = begin;
    for (; plain_packet_at(p, end); p += packet_words) {
        plain_kind& k = kinds[p[0] & 0xFF];
        if (k == plain_kind::not_looked_up) k = kind_of(consumer, p[0] & 0xFF);
        if (k == plain_kind::echo && shots != 0 && echoes != plain_shot_run::max_echoes) {
            run.echoes[echoes++] = p + 1;
        } else if (k == plain_kind::shot && shots != plain_shot_run::max_shots) {
            if (shots != 0) run.echoes_end[shots - 1] = static_cast<std::uint16_t>(echoes);
            run.shots[shots++] = p + 1;
        } else {
            break;
        }
    }
    run.echoes_end[shots - 1] = static_cast<std::uint16_t>(echoes);
    run.shot_count = shots;
    return p;
}

} // namespace tessel
