#include "pointcloud/fullwave.h"

#include "waveform_packets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace tervox_test;

namespace {

struct sw_echo {
    std::int32_t range;
    std::uint16_t amplitude;
    bool operator==(const sw_echo&) const = default;
};

std::ostream& operator<<(std::ostream& os, const sw_echo& e)
{
    return os << "{range " << e.range << ", amplitude " << e.amplitude << "}";
}

// Records the echoes that the extraction hands to the laser_echo_sw handler.
class echo_recorder : public tessel::fullwave {
public:
    void on_laser_echo_sw(const tessel::laser_echo_sw& packet) override
    {
        echoes.push_back({packet.range(), packet.amplitude()});
    }
    std::vector<sw_echo> echoes;
};

// The object holds three 16 KiB buffers: keep it off the stack.
std::unique_ptr<echo_recorder> make_recorder(std::uint32_t threshold)
{
    auto r = std::make_unique<echo_recorder>();
    r->set_detection_threshold(threshold);
    return r;
}

struct peak_case {
    const char* name;
    waveform lp;
    std::uint32_t threshold;
    std::uint32_t zero_range_sample;
    float range_per_sample;
    std::uint16_t amplitude_divisor;
    std::vector<sw_echo> expected;
};

// Ranges are (p + delta + 2 window_offset + (fine_offset mod 32) / 16 - zero_range_sample)
// times range_per_sample, truncated; amplitudes (height - baseline / 16) * 65536 /
// divisor, truncated, low 16 bits.
const peak_case peak_cases[] = {
    // Index 1 is the peak (50 >= 50); index 2 is not (50 < 50 fails): delta 0.5,
    // height 55, range 1.5 * 2.
    {"flat_top", {.samples = {10, 50, 50, 10}}, 5, 0, 2.0f, 4096, {{3, 880}}},
    // Index 3: delta (10 - 50) * 0.5 / 60 = -1/3, height 60 + 10/3, range (3 - 1/3) * 2.
    {"two_peaks", {.samples = {10, 50, 50, 60, 10}}, 5, 0, 2.0f, 4096, {{3, 880}, {5, 1013}}},
    // Level 160 / 16 = 10, window 6, fine offset 37 mod 32 = 5 (0.3125), zero range
    // sample 4: range (1 + 0.5 + 6 + 0.3125 - 4) * 2 = 7.625, amplitude (55 - 10) * 16.
    {"levels_and_offsets",
     {.fine_offset = 37, .baseline = 160, .window_offset = 3, .samples = {10, 50, 50, 10}},
     5,
     4,
     2.0f,
     4096,
     {{7, 720}}},
    // The candidates start at zero_range_sample - window + 1 = 4: the peak at 1 is skipped.
    {"peaks_before_zero_range_skipped", {.samples = {10, 50, 10, 10, 60, 10}}, 5, 3, 2.0f, 4096, {{2, 960}}},
    // A negative zero_range_sample - window starts at 1.
    {"window_beyond_zero_range", {.window_offset = 10, .samples = {10, 50, 10}}, 5, 3, 1.0f, 4096, {{18, 800}}},
    // A peak must exceed level + threshold: 50 > 10 + 39, but not 50 > 10 + 40.
    {"threshold_just_below", {.baseline = 160, .samples = {10, 50, 10}}, 39, 0, 1.0f, 4096, {{1, 640}}},
    {"threshold_reached", {.baseline = 160, .samples = {10, 50, 10}}, 40, 0, 1.0f, 4096, {}},
    // The first and last samples are never peaks.
    {"edges_are_not_peaks", {.samples = {60, 10, 10, 60}}, 5, 0, 1.0f, 4096, {}},
    {"too_few_samples", {.samples = {10, 60}}, 5, 0, 1.0f, 4096, {}},
    {"no_samples", {.samples = {}}, 5, 0, 1.0f, 4096, {}},
    // Divisor 1: 190/3 * 65536 = 4150613.3, whose low 16 bits are 21845.
    {"amplitude_keeps_low_16_bits", {.samples = {50, 60, 10}}, 5, 0, 1.0f, 1, {{0, 21845}}},
    // Without a divisor the echo keeps its range and gets amplitude 0.
    {"zero_divisor", {.samples = {10, 50, 50, 10}}, 5, 0, 2.0f, 0, {{3, 0}}},
};

class fullwave_peaks : public testing::TestWithParam<peak_case> {};

TEST_P(fullwave_peaks, echoes_at_range_and_amplitude)
{
    const peak_case& c = GetParam();
    auto fw = make_recorder(c.threshold);
    fw->set_zero_range_sample(c.zero_range_sample);
    dispatch(*fw, range_calc_packet(c.range_per_sample, c.amplitude_divisor));
    dispatch(*fw, long_packet(wfm_dg_lp_id, 0, waveform_body(c.lp)));
    dispatch(*fw, laser_shot_packet(1000));
    EXPECT_EQ(fw->echoes, c.expected);
}

INSTANTIATE_TEST_SUITE_P(cases, fullwave_peaks, testing::ValuesIn(peak_cases),
                         [](const testing::TestParamInfo<peak_case>& p) { return std::string(p.param.name); });

const waveform one_peak{.samples = {10, 50, 50, 10}};

TEST(fullwave, no_extraction_while_threshold_is_zero)
{
    auto fw = make_recorder(0);
    dispatch(*fw, long_packet(wfm_dg_lp_id, 0, waveform_body(one_peak)));
    dispatch(*fw, long_packet(wfm_dg_hp_id, 0, waveform_body(one_peak)));
    dispatch(*fw, long_packet(wfm_dg_shp_id, 0, waveform_body(one_peak)));
    dispatch(*fw, laser_shot_packet(1));
    EXPECT_TRUE(fw->echoes.empty());
}

TEST(fullwave, no_extraction_without_low_power_waveform)
{
    auto fw = make_recorder(5);
    dispatch(*fw, laser_shot_packet(1));
    dispatch(*fw, long_packet(wfm_dg_hp_id, 0, waveform_body(one_peak)));
    dispatch(*fw, long_packet(wfm_dg_shp_id, 0, waveform_body(one_peak)));
    dispatch(*fw, laser_shot_packet(2));
    EXPECT_TRUE(fw->echoes.empty());
    EXPECT_TRUE(fw->high_power_present());
    EXPECT_TRUE(fw->super_high_power_present());
    EXPECT_FALSE(fw->low_power_present());
}

// Each shot handler extracts; a laser_shot_2angles packet walks down through
// laser_shot_1angle to laser_shot, so it is offered to three of them.
TEST(fullwave, every_shot_handler_extracts)
{
    struct shot_case {
        std::uint32_t id, version;
        std::vector<word> body;
        std::size_t extractions;
    };
    const shot_case cases[] = {
        {10, 0, {1}, 1},
        {10, 1, {1, 2}, 2},
        {10, 2, {1, 2, 3}, 3},
        {20, 0, {1, 2, 3, 4}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "shot (" << c.id << ", " << c.version << ")");
        auto fw = make_recorder(5);
        dispatch(*fw, long_packet(wfm_dg_lp_id, 0, waveform_body(one_peak)));
        dispatch(*fw, long_packet(c.id, c.version, c.body));
        EXPECT_EQ(fw->echoes.size(), c.extractions);
    }
}

TEST(fullwave, waveform_packets_fill_their_channel)
{
    auto fw = make_recorder(0);
    const waveform lp{.fine_offset = 0x81,
                      .second_byte = 0x77,
                      .baseline = 0x1234,
                      .second_level = 0x2345,
                      .window_offset = 0x3456,
                      .fourth_level = 0x4567,
                      .samples = {1, 2, 3}};
    const waveform shp{.fine_offset = 0x11,
                       .second_byte = 0x22,
                       .baseline = 0x3333,
                       .second_level = 0x4444,
                       .window_offset = 0x5555,
                       .fourth_level = 0x6666,
                       .samples = {0xFFFF, 0x8000}};
    dispatch(*fw, long_packet(wfm_dg_lp_id, 0, waveform_body(lp)));
    dispatch(*fw, long_packet(wfm_dg_shp_id, 0, waveform_body(shp)));

    const tessel::channel_buffer& l = fw->low_power();
    EXPECT_EQ(l.fine_offset, 0x81);
    EXPECT_EQ(l.second_byte, 0); // bits 8 to 15 carry nothing in wfm_dg_lp
    EXPECT_EQ(l.baseline, 0x1234);
    EXPECT_EQ(l.second_level, 0x2345);
    EXPECT_EQ(l.window_offset, 0x3456);
    EXPECT_EQ(l.fourth_level, 0x4567);
    // Three samples fill two words: the unused upper half counts as a fourth sample.
    ASSERT_EQ(l.sample_count, 4u);
    EXPECT_EQ(l.samples[0], 1);
    EXPECT_EQ(l.samples[1], 2);
    EXPECT_EQ(l.samples[2], 3);
    EXPECT_EQ(l.samples[3], 0);

    const tessel::channel_buffer& s = fw->super_high_power();
    EXPECT_EQ(s.fine_offset, 0x11);
    EXPECT_EQ(s.second_byte, 0x22);
    EXPECT_EQ(s.baseline, 0x3333);
    EXPECT_EQ(s.second_level, 0x4444);
    EXPECT_EQ(s.window_offset, 0x5555);
    EXPECT_EQ(s.fourth_level, 0x6666);
    ASSERT_EQ(s.sample_count, 2u);
    EXPECT_EQ(s.samples[0], 0xFFFF);
    EXPECT_EQ(s.samples[1], 0x8000);
    EXPECT_FALSE(fw->high_power_present());
}

TEST(fullwave, range_calc_sets_calibration)
{
    auto fw = make_recorder(0);
    EXPECT_EQ(fw->range_per_sample(), 1.0);
    EXPECT_EQ(fw->amplitude_divisor(), 1u);
    dispatch(*fw, range_calc_packet(0.15f, 0xABCD));
    EXPECT_EQ(fw->range_per_sample(), double{0.15f});
    EXPECT_EQ(fw->amplitude_divisor(), 0xABCDu);
}

// A new waveform replaces the old one whole: a peak in the old tail is gone.
TEST(fullwave, new_waveform_replaces_the_old)
{
    auto fw = make_recorder(5);
    dispatch(*fw, range_calc_packet(1.0f, 4096));
    dispatch(*fw, long_packet(wfm_dg_lp_id, 0, waveform_body({.samples = {10, 10, 10, 10, 10, 60, 10, 10}})));
    dispatch(*fw, long_packet(wfm_dg_lp_id, 0, waveform_body({.samples = {10, 50, 10, 10}})));
    dispatch(*fw, laser_shot_packet(1));
    EXPECT_EQ(fw->echoes, (std::vector<sw_echo>{{1, 800}}));
    EXPECT_EQ(fw->low_power().sample_count, 4u);
}

// Long runs below the floor are passed over in blocks: a peak is found wherever
// it lies, also right after a candidate range that starts mid-block.
TEST(fullwave, peak_found_at_every_position)
{
    for (std::uint32_t start : {0u, 5u, 17u}) {
        for (std::uint32_t p = start + 1; p < 71; ++p) {
            SCOPED_TRACE(testing::Message() << "start " << start << ", peak " << p);
            auto fw = make_recorder(5);
            fw->set_zero_range_sample(start);
            dispatch(*fw, range_calc_packet(1.0f, 4096));
            waveform w;
            w.samples.assign(72, 3);
            w.samples[p] = 50;
            if (start > 0 && p > start + 1) w.samples[start] = 60; // a peak before the candidates
            dispatch(*fw, long_packet(wfm_dg_lp_id, 0, waveform_body(w)));
            dispatch(*fw, laser_shot_packet(1));
            EXPECT_EQ(fw->echoes, (std::vector<sw_echo>{{static_cast<std::int32_t>(p - start), 800}}));
        }
    }
}

// Samples beyond the buffer's 8192 are dropped and the packet is counted.
TEST(fullwave, oversized_waveform_is_truncated_and_counted)
{
    auto fw = make_recorder(5);
    dispatch(*fw, range_calc_packet(1.0f, 4096));
    waveform w;
    w.samples.assign(8200, 10);
    w.samples[8190] = 50; // inside: the last candidate is 8190
    w.samples[8195] = 60; // beyond the buffer
    dispatch(*fw, long_packet(wfm_dg_lp_id, 0, waveform_body(w)));
    EXPECT_EQ(fw->low_power().sample_count, 8192u);
    EXPECT_EQ(fw->low_power().samples[8191], 10);
    EXPECT_EQ(fw->truncated_waveforms(), 1u);
    dispatch(*fw, laser_shot_packet(1));
    EXPECT_EQ(fw->echoes, (std::vector<sw_echo>{{8190, 800}}));

    w.samples.resize(8192);
    dispatch(*fw, long_packet(wfm_dg_lp_id, 0, waveform_body(w)));
    EXPECT_EQ(fw->truncated_waveforms(), 1u);
}

// Calibrations that no arithmetic can turn into a range still give a defined one.
TEST(fullwave, unusable_range_per_sample_gives_defined_range)
{
    const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 3e38f};
    for (float v : values) {
        SCOPED_TRACE(v);
        auto fw = make_recorder(5);
        dispatch(*fw, range_calc_packet(v, 4096));
        dispatch(*fw, long_packet(wfm_dg_lp_id, 0, waveform_body(one_peak)));
        dispatch(*fw, laser_shot_packet(1));
        ASSERT_EQ(fw->echoes.size(), 1u);
        EXPECT_EQ(fw->echoes[0].amplitude, 880);
        if (std::isnan(v)) {
            EXPECT_EQ(fw->echoes[0].range, 0);
        }
    }
}

} // namespace
