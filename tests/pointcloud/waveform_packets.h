#pragma once
// Hand-made packets for the full-waveform tests: long-header packets (start word,
// id and version word, body) as the dispatcher receives them.

#include "packets/basic_packets.h"
#include "support/packet_words.h"

#include <bit>
#include <cstdint>
#include <vector>

namespace tervox_test {

using tessel::word;

using packet_words::long_packet;

inline void dispatch(tessel::basic_packets& consumer, std::vector<word> packet)
{
    consumer.dispatch(packet.data(), packet.data() + packet.size());
}

struct waveform {
    std::uint8_t fine_offset = 0;
    std::uint8_t second_byte = 0;
    std::uint16_t baseline = 0;
    std::uint16_t second_level = 0;
    std::uint16_t window_offset = 0;
    std::uint16_t fourth_level = 0;
    std::vector<std::uint16_t> samples;
};

// The body shared by wfm_dg_lp, wfm_dg_hp and wfm_dg_shp: three words of levels,
// then the samples two to a word, the first in the low half.
inline std::vector<word> waveform_body(const waveform& w)
{
    std::vector<word> body{word{w.fine_offset} | word{w.second_byte} << 8,
                           word{w.baseline} | word{w.second_level} << 16,
                           word{w.window_offset} | word{w.fourth_level} << 16};
    for (std::size_t i = 0; i < w.samples.size(); i += 2) {
        const word high = i + 1 < w.samples.size() ? w.samples[i + 1] : 0;
        body.push_back(word{w.samples[i]} | high << 16);
    }
    return body;
}

inline constexpr std::uint32_t wfm_dg_hp_id = 50002;
inline constexpr std::uint32_t wfm_dg_lp_id = 50003;
inline constexpr std::uint32_t wfm_dg_shp_id = 50004;
inline constexpr std::uint32_t range_calc_id = 50005;

inline std::vector<word> range_calc_packet(float range_per_sample, std::uint16_t amplitude_divisor)
{
    return long_packet(range_calc_id, 0, {std::bit_cast<word>(range_per_sample), 0, 0, amplitude_divisor, 0});
}

// A laser_shot (10, 0) packet.
inline std::vector<word> laser_shot_packet(std::uint32_t systime) { return long_packet(10, 0, {systime}); }

} // namespace tervox_test
