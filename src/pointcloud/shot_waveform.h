#pragma once
// The sampled waveform of one laser shot: blocks of 16-bit samples collected from the
// waveform packets that follow a waveform header, and the beam of the shot it belongs to.

#include <array>
#include <cstdint>
#include <vector>

namespace tessel {

struct sample_block {
    double time = 0.0; // seconds: time of the block's first sample
    std::uint32_t channel = 0; // 0, 1 data; 2 header sample; 3 timing mark
    std::uint8_t compressed = 0; // 1: the samples are the instrument's compressed words, undecoded
    std::vector<std::uint16_t> samples;
};

struct shot_waveform {
    double time = 0.0; // internal time of the waveform header, seconds
    double reference_time = 0.0; // PPS-referenced time when synchronising to PPS, else the internal time
    std::array<double, 3> beam_origin{};
    std::array<double, 3> beam_direction{};
    std::uint32_t facet = 0;
    double line_angle = 0.0; // radians
    double frame_angle = 0.0; // radians
    std::uint8_t pps_locked = 0;
    std::vector<sample_block> blocks; // in arrival order
};

} // namespace tessel
