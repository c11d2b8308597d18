/*
 * Feeds hand-built packet sequences to a wave and checks the waveforms it hands out. A header
 * packet opens a waveform for a shot time, and data packets add blocks to the newest open one.
 * Completion of a shot, by the next shot or a stop packet, hands out the waveforms of exactly that
 * time and drops older ones, so a test that needs its last waveform ends with a stop packet.
 * Blocks 0 and 1 come from the header; data blocks start at index 2.
 */
#include "pointcloud/wave.h"

#include "support/allocation_counter.h"
#include "wave_packets.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace wave_test;
using cloud_test::frame_stop_packet;
using cloud_test::pps_packet;
using cloud_test::shot_2angles_packet;
using cloud_test::shot_packet;
using cloud_test::units_packet;
using tessel::sample_block;
using tessel::shot_waveform;

namespace {

constexpr double tick = 1e-7f; // the default time unit of units_packet, as the packet carries it

// Feeds units with a 1 microsecond tick so that counter values are easy to read as times.
void use_microsecond_ticks(wave_collector& c) { c.feed(units_packet(1.0f, 360, 360, 1e-6f)); }

} // namespace

TEST(Wave, HeaderAndTwoDataPacketsGiveFourBlocksInOrder)
{
    wave_collector c;
    use_microsecond_ticks(c);
    c.feed(shot_packet(5000));
    c.feed(sbl_header_packet(5000, 777, 10, 2048));
    c.feed(sbl_data_packet(100, 0, {1, 2, 3}, true)); // 4 elements in two words, the last one padding
    c.feed(sbl_data_packet<tessel::sbl_dg_data_compressed>(300, 1, {9, 8}));
    c.feed(frame_stop_packet());

    ASSERT_EQ(c.waveforms.size(), 1u);
    const shot_waveform& w = c.waveforms[0].w;
    const double t = 5000 * static_cast<double>(1e-6f);
    EXPECT_EQ(w.time, t);
    EXPECT_EQ(w.reference_time, t); // not PPS-synchronised: the internal time
    EXPECT_EQ(w.pps_locked, 0);
    ASSERT_EQ(w.blocks.size(), 4u);

    const sample_block& mark = w.blocks[0];
    EXPECT_EQ(mark.channel, 3u);
    EXPECT_TRUE(mark.samples.empty());
    EXPECT_NEAR(mark.time - t, 19e-9, 1e-18); // (10 - 2048 / 4096) samples of 2 ns

    const sample_block& header = w.blocks[1];
    EXPECT_EQ(header.channel, 2u);
    EXPECT_EQ(header.time, t);
    EXPECT_EQ(header.samples, (std::vector<std::uint16_t>{777}));

    EXPECT_EQ(w.blocks[2].channel, 0u);
    EXPECT_EQ(w.blocks[2].compressed, 0);
    EXPECT_EQ(w.blocks[2].samples, (std::vector<std::uint16_t>{1, 2, 3}));
    // 100 samples of the default 2 ns put the block 200 ns after the shot. The comparison is
    // exact, so reordering the terms could fail it by a rounding error.
    EXPECT_EQ(w.blocks[2].time, 100 * 2e-9 + t);

    EXPECT_EQ(w.blocks[3].channel, 1u);
    EXPECT_EQ(w.blocks[3].compressed, 1);
    EXPECT_EQ(w.blocks[3].samples, (std::vector<std::uint16_t>{9, 8})); // stored undecoded
    EXPECT_EQ(w.blocks[3].time, 300 * 2e-9 + t);
}

TEST(Wave, PadLastDropsTheLastElement)
{
    struct pad_case {
        std::vector<std::uint16_t> elements;
        bool pad_last;
        std::vector<std::uint16_t> samples;
    };
    const pad_case cases[] = {
        {{1, 2, 3, 4, 5, 6}, true, {1, 2, 3, 4, 5}},
        {{1, 2, 3, 4, 5, 6}, false, {1, 2, 3, 4, 5, 6}},
        {{1, 2, 3, 4, 5}, false, {1, 2, 3, 4, 5, 0}}, // words hold two elements: the sixth is there too
        {{1, 2}, true, {1}},
        {{0xFFFF, 0x8001}, false, {0xFFFF, 0x8001}},
        {{}, true, {}},
    };
    // Five elements fill three words and read back as six, the last one zero, unless pad_last
    // removes it. The empty packet has nothing to remove, yet it still adds a block, or at(2)
    // would throw.
    for (const auto& p : cases) {
        wave_collector c;
        c.feed(shot_packet(1));
        c.feed(sbl_header_packet(1));
        c.feed(sbl_data_packet(0, 0, p.elements, p.pad_last));
        c.feed(frame_stop_packet());
        ASSERT_EQ(c.waveforms.size(), 1u);
        EXPECT_EQ(c.waveforms[0].w.blocks.at(2).samples, p.samples);
    }
}

TEST(Wave, AnyNonZeroChannelFieldIsChannelOne)
{
    wave_collector c;
    c.feed(shot_packet(1));
    c.feed(sbl_header_packet(1));
    // The header and mark blocks already use channels 2 and 3, so passing a field of 2 or 3
    // through unchanged would make data look like one of them.
    for (std::uint8_t channel = 0; channel < 4; ++channel) c.feed(sbl_data_packet(0, channel, {1}));
    c.feed(frame_stop_packet());
    ASSERT_EQ(c.waveforms.size(), 1u);
    const auto& blocks = c.waveforms[0].w.blocks;
    ASSERT_EQ(blocks.size(), 6u);
    EXPECT_EQ(blocks[2].channel, 0u);
    EXPECT_EQ(blocks[3].channel, 1u);
    EXPECT_EQ(blocks[4].channel, 1u);
    EXPECT_EQ(blocks[5].channel, 1u);
}

TEST(Wave, MatchesByExactTimeDropsOlderKeepsNewer)
{
    wave_collector c;
    c.feed(units_packet(1.0f, 3600, 3600));
    cloud_test::geometry_values geometry;
    geometry.facets = {{{0.7071f, 0.0f, -0.7071f}, 0.05f}};
    c.feed(cloud_test::device_geometry_packet(geometry)); // 3600 line steps on the one facet
    c.feed(sbl_header_packet(900)); // older than any shot: dropped at the first completion
    c.feed(sbl_header_packet(1000)); // the shot's own
    c.feed(sbl_header_packet(1500)); // a later shot's
    // A data packet names no shot: it joins the newest waveform, 1500, although the shot at 1000
    // is completed first.
    c.feed(sbl_data_packet(7, 0, {42}, true));
    c.feed(shot_2angles_packet(1000, 17, 5));
    c.feed(shot_2angles_packet(1200, 18, 5)); // completes the shot at 1000

    ASSERT_EQ(c.waveforms.size(), 1u);
    const auto& [w, shot] = c.waveforms[0];
    EXPECT_EQ(w.time, 1000 * tick);
    EXPECT_EQ(shot.internal_time, w.time);
    EXPECT_EQ(w.beam_origin, shot.beam_origin);
    EXPECT_EQ(w.beam_direction, shot.beam_direction);
    EXPECT_EQ(w.facet, shot.facet);
    EXPECT_EQ(w.line_angle, shot.line_angle);
    EXPECT_EQ(w.frame_angle, shot.frame_angle);
    // Without these two checks the equalities above could pass on angles left at zero.
    EXPECT_NE(w.line_angle, 0.0);
    EXPECT_NE(w.frame_angle, 0.0);
    EXPECT_EQ(w.blocks.size(), 2u); // the data packet went to the newest waveform
    EXPECT_EQ(c.unmatched_waveforms(), 1u);
    // Of the three headers, 900 was dropped as unmatched, 1000 was handed out and 1500 still waits
    // for its shot.
    EXPECT_EQ(c.pending_waveforms(), 1u);

    c.feed(frame_stop_packet()); // completes the shot at 1200: the waveform of 1500 stays
    EXPECT_EQ(c.waveforms.size(), 1u);
    EXPECT_EQ(c.pending_waveforms(), 1u);

    c.feed(shot_packet(1500));
    c.feed(frame_stop_packet());
    ASSERT_EQ(c.waveforms.size(), 2u);
    EXPECT_EQ(c.waveforms[1].w.blocks.size(), 3u);
    EXPECT_EQ(c.waveforms[1].w.blocks[2].samples, (std::vector<std::uint16_t>{42}));
}

TEST(Wave, TwoHeadersOfOneShotAreBothHandedOutInOrder)
{
    wave_collector c;
    c.feed(shot_packet(50));
    c.feed(sbl_header_packet(50, 1));
    c.feed(sbl_header_packet(50, 2));
    // One completion must hand out both, as no later shot in this stream would match time 50.
    c.feed(frame_stop_packet());
    ASSERT_EQ(c.waveforms.size(), 2u);
    EXPECT_EQ(c.waveforms[0].w.blocks[1].samples[0], 1);
    EXPECT_EQ(c.waveforms[1].w.blocks[1].samples[0], 2);
}

TEST(Wave, DataWithoutAnOpenWaveformIsDroppedAndCounted)
{
    wave_collector c;
    c.feed(sbl_data_packet(0, 0, {1, 2}));
    EXPECT_EQ(c.dropped_data_packets(), 1u);
    EXPECT_EQ(c.pending_waveforms(), 0u);
    c.feed(shot_packet(10));
    c.feed(sbl_header_packet(10));
    c.feed(frame_stop_packet());
    ASSERT_EQ(c.waveforms.size(), 1u);
    // Being handed out closes a waveform, so late data is counted instead of being added to an old
    // shot. The count covers both data packet types.
    c.feed(sbl_data_packet<tessel::sbl_dg_data_compressed>(0, 0, {3})); // its waveform was handed out
    EXPECT_EQ(c.dropped_data_packets(), 2u);
    EXPECT_EQ(c.waveforms[0].w.blocks.size(), 2u);
}

TEST(Wave, ParametersSetTheBlockTimes)
{
    wave_collector c;
    EXPECT_EQ(c.speed_of_light(), 3e8);
    EXPECT_EQ(c.sample_interval(), 2e-9);
    EXPECT_EQ(c.time_offset(), 0.0);
    // Values arrive as floats while the defaults are doubles, hence the casts in the exact
    // comparisons.
    c.feed(sbl_parameters_packet(2.99e8f, 1e-9f, 5e-9f));
    EXPECT_EQ(c.speed_of_light(), static_cast<double>(2.99e8f));
    EXPECT_EQ(c.sample_interval(), static_cast<double>(1e-9f));
    EXPECT_EQ(c.time_offset(), static_cast<double>(5e-9f));

    c.feed(shot_packet(10));
    c.feed(sbl_header_packet(10, 0, 4, 1024)); // 3.75 samples before the header time
    c.feed(sbl_data_packet(8, 0, {1}));
    c.feed(frame_stop_packet());
    ASSERT_EQ(c.waveforms.size(), 1u);
    const shot_waveform& w = c.waveforms[0].w;
    // The mark lies at 4 - 1024 / 4096 = 3.75 samples. Of the two blocks checked, only the mark
    // adds the time offset.
    EXPECT_EQ(w.blocks[0].time, 3.75 * static_cast<double>(1e-9f) + w.time + static_cast<double>(5e-9f));
    EXPECT_EQ(w.blocks[2].time, 8 * static_cast<double>(1e-9f) + w.time); // no offset on data blocks
}

TEST(Wave, TheLastShotsWaveformNeedsACompletion)
{
    {
        wave_collector c;
        c.feed(shot_packet(10));
        c.feed(sbl_header_packet(10));
        EXPECT_TRUE(c.waveforms.empty()); // destroyed with the object, never handed out
        EXPECT_EQ(c.pending_waveforms(), 1u);
    }
    // A fresh collector for each stop packet shows that each one completes the shot by itself.
    for (auto completion : {frame_stop_packet, line_stop_packet, meas_stop_packet}) {
        wave_collector c;
        c.feed(shot_packet(10));
        c.feed(sbl_header_packet(10));
        c.feed(completion());
        EXPECT_EQ(c.waveforms.size(), 1u);
    }
}

TEST(Wave, ItsClockFollowsUnitsAndPulses)
{
    // With sync_to_pps set, a missing reference gives NaN instead of falling back to the internal
    // time as in the first test.
    wave_collector c(true);
    use_microsecond_ticks(c);
    c.feed(shot_packet(1000));
    c.feed(sbl_header_packet(1000));
    c.feed(frame_stop_packet());
    ASSERT_EQ(c.waveforms.size(), 1u);
    EXPECT_EQ(c.waveforms[0].w.time, 1000 * static_cast<double>(1e-6f));
    EXPECT_TRUE(std::isnan(c.waveforms[0].w.reference_time)); // no PPS reference yet
    EXPECT_EQ(c.waveforms[0].w.pps_locked, 0);

    c.feed(pps_packet(100000, 5000));
    // 10^6 ticks against 1000 ms fix the measured tick at 1e-6 s, so the shot 250000 ticks later
    // lies 0.25 s after the pulse.
    c.feed(pps_packet(1100000, 6000)); // one second later: synchronised
    EXPECT_TRUE(c.wave_pps().synchronised());
    c.feed(shot_packet(1350000));
    c.feed(sbl_header_packet(1350000));
    c.feed(frame_stop_packet());
    ASSERT_EQ(c.waveforms.size(), 2u);
    EXPECT_EQ(c.waveforms[1].w.pps_locked, 1);
    EXPECT_NEAR(c.waveforms[1].w.reference_time, 6.25, 1e-9); // 6 s at the pulse, 0.25 s later
}

TEST(Wave, SteadyStateAllocatesNothing)
{
    // wave_collector would not do here, because the copies it stores allocate. Block 3 is the
    // second data block, which holds two samples.
    struct counting_wave : tessel::wave {
        counting_wave() : wave(false) {}
        void on_shot_waveform(shot_waveform& w) override { samples += w.blocks.at(3).samples.size(); }
        std::size_t samples = 0;
    } c;
    // Packets are made before counting: only their handling is measured.
    std::vector<packet_words> packets;
    for (std::uint32_t t = 1; t <= 200; ++t) {
        packets.push_back(shot_packet(t));
        packets.push_back(sbl_header_packet(t, 5));
        packets.push_back(sbl_data_packet(0, 0, {1, 2, 3, 4, 5, 6}));
        packets.push_back(sbl_data_packet(6, 1, {7, 8}));
    }
    // Four packets per shot make 40 packets ten shots. Storage allocated while they pass is reused
    // afterwards, so the allocation count must be read after this loop.
    for (std::size_t i = 0; i < 40; ++i) packets[i].dispatch_to(c); // the first ten shots fill the spares
    const std::size_t before = tervox_test::allocations();
    for (std::size_t i = 40; i < packets.size(); ++i) packets[i].dispatch_to(c);
    EXPECT_EQ(tervox_test::allocations(), before);
    // The last shot has no successor to complete it: 199 of the 200 waveforms are handed out, with
    // two samples each.
    EXPECT_EQ(c.samples, 199u * 2);
}

TEST(Wave, ALongQueueOfUnmatchedWaveformsIsDroppedInOrder)
{
    wave_collector c;
    // The header sample repeats the time, which identifies a waveform after it is handed out.
    for (std::uint32_t t = 1; t <= 100; ++t) c.feed(sbl_header_packet(t, static_cast<std::uint16_t>(t)));
    c.feed(shot_packet(60));
    c.feed(frame_stop_packet());
    ASSERT_EQ(c.waveforms.size(), 1u);
    EXPECT_EQ(c.waveforms[0].w.blocks[1].samples[0], 60);
    // Completing the shot at 60 drops 1 to 59 and keeps 61 to 100.
    EXPECT_EQ(c.unmatched_waveforms(), 59u);
    EXPECT_EQ(c.pending_waveforms(), 40u);
    c.feed(sbl_header_packet(101, 101));
    c.feed(shot_packet(101));
    c.feed(frame_stop_packet());
    ASSERT_EQ(c.waveforms.size(), 2u);
    EXPECT_EQ(c.waveforms[1].w.blocks[1].samples[0], 101);
    // The 40 left over are older than the shot at 101, giving 59 + 40 = 99.
    EXPECT_EQ(c.unmatched_waveforms(), 99u);
    EXPECT_EQ(c.pending_waveforms(), 0u);
}
