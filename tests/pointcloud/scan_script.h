/*
 * Turns one scripted scan into two packet streams that carry the same shots and echoes, and builds
 * a scan to feed them. The plain form writes each shot followed by its own echoes. The packed form
 * works in groups, shots first and echoes after, so a reader needs the echo counts in the shot
 * packets to give echoes back to their shots. Differences outside their packed field throw instead
 * of being truncated.
 */
#pragma once
// A scripted scan written both as plain shot and echo packets and as packed key and
// frame packets, for tests that the two forms give the same targets.

#include "cloud_fixture.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace cloud_test {

struct scripted_echo {
    std::int32_t range;
    std::uint16_t amplitude;
    std::int16_t reflectance;
    std::uint16_t flags; // below 16, the width of the packed field
    std::int16_t deviation;
};

struct scripted_shot {
    std::uint32_t systime;
    std::uint32_t line_angle; // below 2^24, the width of the packed key field
    std::uint32_t frame_angle;
    std::vector<scripted_echo> echoes;
};

// laser_shot_2angles and echo packets.
inline std::vector<packet_words> plain_packets(const std::vector<scripted_shot>& shots)
{
    std::vector<packet_words> out;
    for (const auto& s : shots) {
        out.push_back(shot_2angles_packet(s.systime, s.line_angle, s.frame_angle));
        for (const auto& e : s.echoes)
            out.push_back(echo_packet(e.range, e.amplitude, e.reflectance, e.flags, e.deviation));
    }
    return out;
}

namespace detail {
// Both bounds are inclusive. The 64-bit argument can hold a difference that would overflow 32
// bits.
inline int checked(std::int64_t v, std::int64_t low, std::int64_t high)
{
    if (v < low || v > high) throw std::logic_error("scripted scan does not fit the packed fields");
    return static_cast<int>(v);
}
} // namespace detail

// Groups of `group` shots: a key shot, a frame with the others (steps from the
// second shot, deltas for the rest), then the group's echoes as a key echo and a
// frame of differences.
inline std::vector<packet_words> packed_packets(const std::vector<scripted_shot>& shots, std::size_t group)
{
    using detail::checked;
    std::vector<packet_words> out;
    // `group` must be at least 1, since zero would never advance i. The last group may be shorter,
    // and each one starts from a fresh key, so its differences never reach into another group.
    for (std::size_t i = 0; i < shots.size(); i += group) {
        const std::size_t end = std::min(shots.size(), i + group);
        const auto& key = shots[i];
        out.push_back(make_packet<tessel::packed_key_laser_shot_2angles>([&](const auto& v) {
            v.set_systime(key.systime);
            v.set_echo_count(static_cast<std::uint8_t>(key.echoes.size()));
            v.set_line_angle(key.line_angle);
            v.set_frame_angle(key.frame_angle);
        }));
        if (end - i > 1) {
            const auto& second = shots[i + 1];
            // The unsigned difference read as signed stays small across a counter wrap: from
            // 4294967264 to 219 gives 251, not a huge negative number.
            const auto d = [](std::uint32_t a, std::uint32_t b) {
                return static_cast<std::int64_t>(static_cast<std::int32_t>(a - b));
            };
            const int time_step = checked(d(second.systime, key.systime), 0, 255);
            const int line_step = checked(d(second.line_angle, key.line_angle), -32768, 32767);
            const int frame_step = checked(d(second.frame_angle, key.frame_angle), -32768, 32767);
            std::vector<frame_shot> rest;
            for (std::size_t k = i + 2; k < end; ++k) {
                const auto& s = shots[k];
                const auto& p = shots[k - 1];
                // Each entry tells how far a shot's step departs from the second shot's step.
                // Systimes 1000, 1250, 1501 give a step of 250 and an entry of +1.
                rest.push_back({checked(d(s.systime, p.systime) - time_step, -1, 1),
                                checked(d(s.line_angle, p.line_angle) - line_step, -16, 15),
                                checked(d(s.frame_angle, p.frame_angle) - frame_step, -16, 15),
                                static_cast<unsigned>(checked(static_cast<std::int64_t>(s.echoes.size()), 0, 15))});
            }
            out.push_back(make_shot_frame<tessel::packed_frame_laser_shot_2angles>(
                static_cast<unsigned>(time_step), static_cast<unsigned>(second.echoes.size()), line_step, frame_step,
                rest));
        }
        std::vector<scripted_echo> echoes;
        for (std::size_t k = i; k < end; ++k)
            echoes.insert(echoes.end(), shots[k].echoes.begin(), shots[k].echoes.end());
        // A group without echoes writes no echo packets, as there is no first echo to serve as
        // key. Otherwise that echo may belong to a later shot than the key shot.
        if (echoes.empty()) continue;
        const auto& e0 = echoes[0];
        out.push_back(make_packet<tessel::packed_key_echo>([&](const auto& v) {
            v.set_range(e0.range);
            v.set_amplitude(e0.amplitude);
            v.set_reflectance(e0.reflectance);
            v.set_echo_flags(e0.flags);
            // The same 16 bits go into an unsigned field: -3 is written as 65533.
            v.set_deviation(static_cast<std::uint16_t>(e0.deviation));
        }));
        std::vector<frame_echo> diffs;
        for (std::size_t k = 1; k < echoes.size(); ++k) {
            const auto& e = echoes[k];
            const auto& p = echoes[k - 1];
            // Widening first keeps the range subtraction from overflowing 32 bits. Flags go in as
            // they are, not as a difference.
            diffs.push_back({checked(std::int64_t{e.range} - p.range, -4194304, 4194303),
                             checked(std::int64_t{e.amplitude} - p.amplitude, -8192, 8191),
                             checked(std::int64_t{e.reflectance} - p.reflectance, -8192, 8191),
                             static_cast<unsigned>(checked(e.flags, 0, 15)),
                             checked(std::int64_t{e.deviation} - p.deviation, -256, 255)});
        }
        if (!diffs.empty()) out.push_back(make_echo_frame<tessel::packed_frame_echo>(diffs));
    }
    return out;
}

// A scan of `count` shots over several facets with up to four echoes each.
inline std::vector<scripted_shot> scripted_scan(std::size_t count)
{
    std::vector<scripted_shot> shots;
    std::uint32_t systime = 4294960000u; // wraps during the scan
    std::uint32_t line = 100;
    std::uint32_t frame = 0;
    for (std::size_t n = 0; n < count; ++n) {
        scripted_shot s{systime, line, frame, {}};
        // Counts cycle through 0, 2, 4, 1, 3, so shots without echoes occur as well as full ones.
        const unsigned echoes = (n * 7) % 5;
        // The reflectance is computed unsigned and narrowed back to 16 bits: n = 1, k = 1 gives
        // -300 + 11 + 1 = -288.
        for (unsigned k = 0; k < echoes; ++k)
            s.echoes.push_back({static_cast<std::int32_t>(2000 + 300 * k + (n * 37) % 500),
                                static_cast<std::uint16_t>(1000 + 17 * ((n + k) % 50)),
                                static_cast<std::int16_t>(-300 + 11 * k + n % 40),
                                static_cast<std::uint16_t>((n + k) % 16),
                                static_cast<std::int16_t>(static_cast<int>(k) * 3 - static_cast<int>(n % 7))});
        shots.push_back(s);
        // Steps alternate between 250 and 251, and line steps between 37 and 38, which keeps the
        // packed entries within -1 to 1. The systime wraps at the 31st shot, so shorter scans miss
        // it.
        systime += 250 + static_cast<std::uint32_t>(n % 2);
        line += 37 + static_cast<std::uint32_t>(n % 2);
        frame += 1;
    }
    return shots;
}

} // namespace cloud_test
