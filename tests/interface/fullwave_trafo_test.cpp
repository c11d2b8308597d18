#include "interface/fullwave_trafo.h"

#include "pointcloud/waveform_packets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace tervox_test;

namespace {

struct observed_target {
    int shot; // 1 for the first shot started
    std::uint32_t position;
    float x;
    float amplitude;
    float reflectance;
    std::uint8_t sw_echo;
};

// Collects the targets that fullwave_trafo computes and, on its own, drops.
class target_recorder : public tessel::fullwave_trafo {
public:
    std::vector<observed_target> targets;
    int shots = 0;

protected:
    void on_shot() override { ++shots; }
    void on_target(std::uint32_t echo_position) override
    {
        tessel::fullwave_trafo::on_target(echo_position);
        const tessel::target& t = last_target();
        targets.push_back({shots, echo_position, t.x, t.amplitude, t.reflectance, t.sw_echo});
        // The default beam runs along x from the origin.
        EXPECT_NEAR(t.y, 0.0f, 1e-5f);
        EXPECT_NEAR(t.z, 0.0f, 1e-5f);
    }
};

std::unique_ptr<target_recorder> make_recorder(std::uint32_t threshold)
{
    auto r = std::make_unique<target_recorder>();
    r->set_detection_threshold(threshold);
    return r;
}

std::vector<word> units_packet(float range_unit)
{
    return long_packet(2, 0, {std::bit_cast<word>(range_unit), 360, 360, std::bit_cast<word>(1e-6f)});
}
std::vector<word> laser_shot_2angles_packet(std::uint32_t systime) { return long_packet(10, 2, {systime, 0, 0}); }
std::vector<word> laser_echo_packet(std::int32_t range) { return long_packet(11, 0, {static_cast<word>(range), 300}); }
const std::vector<word> line_stop_packet = long_packet(17, 0, {});
const std::vector<word> frame_stop_packet = long_packet(15, 0, {});

void expect_sw_target(const observed_target& t, int shot, std::uint32_t position, float x, float amplitude)
{
    EXPECT_EQ(t.shot, shot);
    EXPECT_EQ(t.position, position);
    EXPECT_NEAR(t.x, x, 1e-5f);
    EXPECT_EQ(t.amplitude, amplitude); // unscaled
    EXPECT_EQ(t.reflectance, 0.0f);
    EXPECT_EQ(t.sw_echo, 1);
}

// One shot through the dispatcher with range unit 0.5, range_per_sample 2 and
// divisor 4096: an echo at sample position s lies at x = 2 s * 0.5.
class fullwave_trafo_shot : public testing::Test {
protected:
    void run_shot(const std::vector<std::uint16_t>& samples, std::uint32_t wfm_id = wfm_dg_lp_id)
    {
        dispatch(*trafo, units_packet(0.5f));
        dispatch(*trafo, range_calc_packet(2.0f, 4096));
        dispatch(*trafo, long_packet(wfm_id, 0, waveform_body({.samples = samples})));
        dispatch(*trafo, laser_shot_packet(1000));
        dispatch(*trafo, line_stop_packet);
    }
    std::unique_ptr<target_recorder> trafo = make_recorder(5);
};

TEST_F(fullwave_trafo_shot, flat_top_gives_one_target)
{
    run_shot({10, 50, 50, 10});
    ASSERT_EQ(trafo->targets.size(), 1u);
    // Sample 1.5: range 3, height 55.
    expect_sw_target(trafo->targets[0], 1, tessel::echo_positions::single, 1.5f, 880.0f);
}

TEST_F(fullwave_trafo_shot, two_peaks_give_first_and_last_targets)
{
    run_shot({10, 50, 50, 60, 10});
    ASSERT_EQ(trafo->targets.size(), 2u);
    expect_sw_target(trafo->targets[0], 1, tessel::echo_positions::first, 1.5f, 880.0f);
    // Sample 8/3: range 5 (truncated), height 60 + 10/3.
    expect_sw_target(trafo->targets[1], 1, tessel::echo_positions::last, 2.5f, 1013.0f);
}

TEST_F(fullwave_trafo_shot, no_targets_while_threshold_is_zero)
{
    trafo->set_detection_threshold(0);
    run_shot({10, 50, 50, 10});
    EXPECT_TRUE(trafo->targets.empty());
    EXPECT_EQ(trafo->shots, 1);
}

TEST_F(fullwave_trafo_shot, no_targets_from_the_high_power_channel)
{
    run_shot({10, 50, 50, 10}, wfm_dg_hp_id);
    dispatch(*trafo, long_packet(wfm_dg_shp_id, 0, waveform_body({.samples = {10, 50, 50, 10}})));
    dispatch(*trafo, laser_shot_packet(2000));
    dispatch(*trafo, line_stop_packet);
    EXPECT_TRUE(trafo->targets.empty());
    EXPECT_EQ(trafo->shots, 2);
}

// Each shot receives the echoes of the waveform that arrived before it, once,
// beside the echoes of its own echo packets; a laser_shot_2angles packet, which
// the version walk also offers as laser_shot_1angle and laser_shot, adds no
// echoes to the shot before it.
TEST(fullwave_trafo, extracted_echoes_join_the_shot_that_carried_them)
{
    auto trafo = make_recorder(5);
    dispatch(*trafo, range_calc_packet(1.0f, 4096));
    dispatch(*trafo, long_packet(wfm_dg_lp_id, 0, waveform_body({.samples = {10, 50, 10}})));
    dispatch(*trafo, laser_shot_2angles_packet(1000));
    dispatch(*trafo, laser_echo_packet(100));
    dispatch(*trafo, long_packet(wfm_dg_lp_id, 0, waveform_body({.samples = {10, 10, 10, 60, 10}})));
    dispatch(*trafo, laser_shot_2angles_packet(2000));
    dispatch(*trafo, long_packet(20, 0, {3000, 0, 0, 0})); // laser_shot_2angles_rad
    dispatch(*trafo, frame_stop_packet);

    ASSERT_EQ(trafo->targets.size(), 4u);
    expect_sw_target(trafo->targets[0], 1, tessel::echo_positions::first, 1.0f, 800.0f);
    const observed_target& hardware = trafo->targets[1];
    EXPECT_EQ(hardware.shot, 1);
    EXPECT_EQ(hardware.position, tessel::echo_positions::last);
    EXPECT_NEAR(hardware.x, 100.0f, 1e-4f);
    EXPECT_EQ(hardware.sw_echo, 0);
    expect_sw_target(trafo->targets[2], 2, tessel::echo_positions::single, 3.0f, 960.0f);
    expect_sw_target(trafo->targets[3], 3, tessel::echo_positions::single, 3.0f, 960.0f);
    EXPECT_EQ(trafo->shots, 3);
}

// Without a subclass the targets go nowhere.
TEST(fullwave_trafo, computes_targets)
{
    auto trafo = std::make_unique<tessel::fullwave_trafo>();
    trafo->set_detection_threshold(5);
    dispatch(*trafo, long_packet(wfm_dg_lp_id, 0, waveform_body({.samples = {10, 50, 10}})));
    dispatch(*trafo, laser_shot_packet(1));
    dispatch(*trafo, laser_echo_packet(7));
    EXPECT_EQ(trafo->target_count(), 2u);
    EXPECT_TRUE(trafo->low_power_present());
    dispatch(*trafo, line_stop_packet);
    EXPECT_EQ(trafo->target_count(), 0u);
    EXPECT_FALSE(trafo->sync_to_pps());
}

// The shot that waveform packets of any channel came before completes their record,
// once, whatever the shot's packet type; a shot without waveforms completes none.
// Whether echoes are extracted (here they are not) does not matter.
TEST(fullwave_trafo, a_shot_completes_the_record_of_the_waveforms_before_it)
{
    tessel::fullwave_trafo trafo;
    const auto samples = waveform_body({.samples = {10, 50, 10}});
    struct step {
        std::vector<word> packet;
        bool ready;
    };
    const step steps[] = {
        {laser_shot_2angles_packet(1), false},
        {long_packet(wfm_dg_lp_id, 0, samples), false},
        {long_packet(wfm_dg_hp_id, 0, samples), false},
        {laser_shot_2angles_packet(2), true},
        {laser_echo_packet(7), false},
        {laser_shot_packet(3), false},
        {long_packet(wfm_dg_shp_id, 0, samples), false},
        {long_packet(20, 0, {4, 0, 0, 0}), true}, // laser_shot_2angles_rad
        {line_stop_packet, false},
        {long_packet(wfm_dg_lp_id, 0, samples), false},
        {long_packet(50011, 0, std::vector<word>(7, 0)), true}, // laser_shot_6angles
        {laser_shot_packet(6), false},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        dispatch(trafo, steps[i].packet);
        EXPECT_EQ(trafo.record_ready, steps[i].ready) << "packet " << i;
        trafo.record_ready = false; // as a read counts it
    }
}

} // namespace
