/*
 * Builds packets for waveform tests and captures what the wave under test hands out. Tests feed
 * packets one at a time; dispatching one may complete a shot, in which case the callback runs
 * inside feed and stores the waveform before feed returns.
 */
#pragma once
// Waveform packets for the wave tests, and a wave that records the waveforms it hands out.

#include "cloud_fixture.h"
#include "pointcloud/wave.h"

#include <cstdint>
#include <vector>

namespace wave_test {

using cloud_test::make_packet;
using cloud_test::packet_words;

// The mark position is mark_index - mark_fraction / 4096 samples, so 10 and 2048 mean 9.5.
inline packet_words sbl_header_packet(std::uint32_t systime, std::uint16_t header_sample = 0,
                                      std::uint32_t mark_index = 0, std::uint32_t mark_fraction = 0)
{
    return make_packet<tessel::sbl_dg_header>([&](const auto& v) {
        v.set_systime(systime);
        v.set_header_sample(header_sample);
        v.set_mark_index(static_cast<std::uint16_t>(mark_index));
        v.set_mark_fraction(mark_fraction);
    });
}

// View selects the plain or the compressed data packet. Words hold two samples, so an odd count
// leaves one extra element, which pad_last marks as padding; with an even count pad_last gives up
// a real sample.
template <class View = tessel::sbl_dg_data>
packet_words sbl_data_packet(std::uint16_t sample_offset, std::uint8_t channel,
                             const std::vector<std::uint16_t>& samples, bool pad_last = false)
{
    return make_packet<View>(
        [&](const View& v) {
            v.set_sample_offset(sample_offset);
            v.set_channel(channel);
            v.set_pad_last(pad_last ? 1 : 0);
            const auto seq = v.samples();
            for (std::size_t k = 0; k < samples.size(); ++k) seq[k].set_value(samples[k]);
        },
        samples.size());
}

inline packet_words sbl_parameters_packet(float speed_of_light, float sample_interval, float time_offset)
{
    return make_packet<tessel::sbl_dg_parameters>([&](const auto& v) {
        v.set_speed_of_light(speed_of_light);
        v.set_sample_interval(sample_interval);
        v.set_time_offset(time_offset);
    });
}

inline packet_words line_stop_packet() { return make_packet<tessel::line_stop>(); }
inline packet_words meas_stop_packet() { return make_packet<tessel::meas_stop>(); }

// Keeps a copy of every waveform handed out, with the shot state at that moment.
class wave_collector : public tessel::wave {
public:
    explicit wave_collector(bool sync_to_pps = false) : wave(sync_to_pps) {}

    struct handed_out {
        tessel::shot_waveform w;
        tessel::shot_state shot;
    };
    std::vector<handed_out> waveforms;

    void feed(packet_words p) { p.dispatch_to(*this); }
    // Copied, so w keeps its own buffers. The shot state is taken inside the callback because the
    // next shot would replace it.
    void on_shot_waveform(tessel::shot_waveform& w) override { waveforms.push_back({w, shot()}); }
};

} // namespace wave_test
