/*
 * Drives a point cloud with hand-made packets and checks the instrument state, the shot and the
 * targets that result. Units and geometry packets set the scales and the facet table, a shot
 * packet computes a beam from them, and echo packets place targets along that beam. An echo is
 * held until the next echo or the end of its shot decides its position, so the tests close a shot
 * with another shot or a stop packet before they read its last report. The collector records
 * callbacks as strings, which lets the tests compare their exact order.
 */
#include "pointcloud/pointcloud.h"

#include "cloud_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

using namespace cloud_test;
using tessel::echo_positions::first;
using tessel::echo_positions::interior;
using tessel::echo_positions::last;
using tessel::echo_positions::none;
using tessel::echo_positions::single;

namespace {

using strings = std::vector<std::string>;
constexpr double pi = 3.141592653589793;

// Differences equal to the tolerance pass, so a tolerance of 0 demands exact values.
void expect_vec(const tessel::vec3& v, double x, double y, double z, double tolerance)
{
    EXPECT_NEAR(v[0], x, tolerance);
    EXPECT_NEAR(v[1], y, tolerance);
    EXPECT_NEAR(v[2], z, tolerance);
}

// Gives the message of the error that feeding p raises. Only std::runtime_error is turned into
// text; another exception type leaves this function and fails the test.
std::string error_of(collector& c, packet_words p)
{
    try {
        c.feed(std::move(p));
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

} // namespace

TEST(PointCloud, DefaultBeamPointsAlongX)
{
    collector c;
    const auto& i = c.instrument();
    EXPECT_EQ(i.range_unit, 1.0);
    EXPECT_EQ(i.amplitude_unit, 0.01);
    EXPECT_EQ(i.reflectance_unit, 0.01);
    EXPECT_EQ(i.line_circle_count, 360u);
    EXPECT_EQ(i.line_half_step, 0.0);
    EXPECT_EQ(i.frame_half_step, 0.0);
    EXPECT_EQ(i.num_facets, 1u);
    EXPECT_EQ(i.counts_per_facet, 1u);
    // The default table is filled beyond the one facet in use, so its last entry is checked too.
    EXPECT_EQ(i.facets[3].across[0], 0.70710677f);
    EXPECT_EQ(c.targets().size(), 10u);
    EXPECT_TRUE(std::isnan(c.targets()[0].temperature));

    // With the default tick of 1e-7 s, 20000000 ticks make the 2.0 s expected below.
    c.feed(shot_packet(20000000));
    expect_vec(c.shot().beam_origin, 0, 0, 0, 1e-7);
    expect_vec(c.shot().beam_direction, 1, 0, 0, 1e-7);
    EXPECT_GT(c.shot().beam_direction[2], 1e-8); // the single-precision normal leaves about 3.4e-8
    c.feed(laser_echo_packet(10, 250));
    // The only echo is still held back at this point; the stop reports it, as single.
    c.feed(frame_stop_packet());

    ASSERT_EQ(c.reports.size(), 1u);
    const auto& t = c.reports[0].t;
    EXPECT_EQ(c.reports[0].echo_position, single);
    EXPECT_NEAR(t.x, 10.0, 1e-6);
    EXPECT_NEAR(t.y, 0.0, 1e-6);
    EXPECT_NEAR(t.z, 0.0, 1e-6);
    EXPECT_DOUBLE_EQ(t.time, 2.0);
    // 250 raw steps times the default amplitude unit 0.01.
    EXPECT_FLOAT_EQ(t.amplitude, 2.5f);
    EXPECT_TRUE(std::isnan(t.reflectance));
    EXPECT_EQ(t.deviation, 0.0f);
    EXPECT_TRUE(std::isnan(t.temperature));
    EXPECT_EQ(t.sw_echo + t.echo_flag0 + t.echo_flag2 + t.pps_locked, 0);
    EXPECT_EQ(t.facet, 0u);
}

TEST(PointCloud, TargetsAreReportedOneStepLate)
{
    collector c;
    c.feed(shot_packet(1));
    c.feed(laser_echo_packet(1));
    // The first echo cannot be reported yet: only what follows tells first (1) from single (0).
    EXPECT_EQ(c.events, strings({"shot"}));
    c.feed(laser_echo_packet(2));
    c.feed(laser_echo_packet(3));
    c.feed(shot_packet(2)); // completes the first shot
    c.feed(laser_echo_packet(4));
    c.feed(shot_packet(3));
    c.feed(frame_stop_packet());
    // The number after "target" is the echo position: 0 single, 1 first, 2 interior, 3 last. The
    // final echo of a shot is reported just before its "end".
    EXPECT_EQ(c.events, strings({"shot", "target 1", "target 2", "target 3", "end", // three echoes
                                 "shot", "target 0", "end", // one echo
                                 "shot", "end"})); // none: no target
    ASSERT_EQ(c.reports.size(), 4u);
    EXPECT_FLOAT_EQ(c.reports[0].t.x, 1.0f);
    EXPECT_FLOAT_EQ(c.reports[1].t.x, 2.0f);
    EXPECT_FLOAT_EQ(c.reports[2].t.x, 3.0f);
    EXPECT_FLOAT_EQ(c.reports[3].t.x, 4.0f);
    EXPECT_EQ(c.target_count(), 0u);
    EXPECT_FALSE(c.shot().pending);

    // line_stop, meas_stop and a subclass complete the shot as frame_stop does.
    c.events.clear();
    c.feed(shot_packet(4));
    c.feed(make_packet<tessel::line_stop>());
    c.feed(shot_packet(5));
    c.feed(make_packet<tessel::meas_stop>());
    c.feed(shot_packet(6));
    c.complete_pending_shot();
    c.complete_pending_shot(); // nothing pending: no second end
    EXPECT_EQ(c.events, strings({"shot", "end", "shot", "end", "shot", "end"}));
}

TEST(PointCloud, EchoWithoutPendingShotIsIgnored)
{
    collector c;
    c.feed(laser_echo_packet(5));
    c.feed(shot_packet(1));
    c.feed(frame_stop_packet());
    // The stop has completed the shot, so this echo has no shot to join. The other echo packet
    // kind is used here to cover its handler as well.
    c.feed(echo_packet(5));
    EXPECT_EQ(c.target_count(), 0u);
    EXPECT_EQ(c.events, strings({"shot", "end"}));
}

TEST(PointCloud, ShotWithoutEchoesReportsItsRadiationAsNoneTarget)
{
    collector c;
    c.feed(units_1_packet(1.0f, 360, 360, 1e-7f, 0.5f));
    c.feed(shot_rad_packet(10000000, 0, 0, 111));
    // This packet does two things in order: its reading 222 finishes the first shot as a none
    // target (position 4), then it starts the second shot. The frame angle of the new shot is 90 *
    // (pi / 360) * 2 = pi / 2.
    c.feed(shot_rad_packet(20000000, 0, 90, 222));
    c.feed(laser_echo_packet(4));
    c.feed(frame_stop_packet());
    // A radiation reading belongs to the shot before its packet; the first packet's
    // reading has no shot before it.
    EXPECT_EQ(c.events, strings({"shot", "target 4", "end", "shot", "target 0", "end"}));
    ASSERT_EQ(c.reports.size(), 2u);
    const auto& n = c.reports[0].t;
    EXPECT_EQ(n.temperature, 222.0f);
    // On the first shot's beam (+x), not on the second's (+y, frame angle 90 of 360).
    EXPECT_NEAR(n.x, 0.35, 1e-6);
    EXPECT_NEAR(n.y, 0.0, 1e-6);
    // The tick arrives in single precision, so the expected value widens the same float. The
    // double 1e-7 differs from it by more than EXPECT_DOUBLE_EQ tolerates.
    EXPECT_DOUBLE_EQ(n.time, 10000000 * static_cast<double>(1e-7f));
    EXPECT_EQ(n.amplitude, 0.5f);
    EXPECT_TRUE(std::isnan(n.reflectance));
    EXPECT_EQ(n.deviation, 0.0f);
    // The echo of the second shot: the shot started with no reading.
    EXPECT_TRUE(std::isnan(c.reports[1].t.temperature));
    EXPECT_DOUBLE_EQ(c.reports[1].t.time, 20000000 * static_cast<double>(1e-7f));
    EXPECT_NEAR(c.reports[1].t.y, 4.0, 1e-6); // frame angle 90 of 360 turns +x into +y

    // After a stop the next reading finds no pending shot either.
    c.events.clear();
    c.feed(shot_rad_packet(30000000, 0, 0, 333));
    c.feed(frame_stop_packet());
    EXPECT_EQ(c.events, strings({"shot", "end"}));
}

TEST(PointCloud, ShotPacketsThroughTheVersionWalkStartOneShotWithBothAngles)
{
    collector c;
    c.feed(units_packet(1.0f, 3600, 3600));
    geometry_values one_facet;
    one_facet.facets = {{{1, 0, 0}, 0.0f}};
    c.feed(device_geometry_packet(one_facet)); // until then a facet has one line step
    c.feed(shot_2angles_packet(500, 900, 1800));
    // The packet is offered to the handlers of its older versions too, and a single event shows
    // that only one shot starts from it. With 3600 steps per circle, line count 900 is a quarter
    // turn and frame count 1800 a half turn.
    EXPECT_EQ(c.events, strings({"shot"}));
    EXPECT_EQ(c.shot().line_angle_count, 900u);
    EXPECT_EQ(c.shot().frame_angle_count, 1800u);
    EXPECT_DOUBLE_EQ(c.shot().line_angle, pi / 2);
    EXPECT_DOUBLE_EQ(c.shot().frame_angle, pi);

    // A version above the newest is offered as the newest, then the older ones.
    collector newer;
    auto p = shot_2angles_packet(500, 900, 1800);
    // Only the header changes; the body keeps the layout of the two-angle packet.
    p.with_version(5);
    newer.feed(std::move(p));
    EXPECT_EQ(newer.events, strings({"shot"}));
    EXPECT_EQ(newer.shot().line_angle_count, 900u);

    // Called on their own, the angle handlers only store their angle.
    collector direct;
    auto q = shot_2angles_packet(500, 900, 1800);
    direct.on_laser_shot_2angles(tessel::laser_shot_2angles(q.body(), q.end()));
    // The one-angle view covers just the first two words of the same body, where the line angle
    // count lies.
    direct.on_laser_shot_1angle(tessel::laser_shot_1angle(q.body(), q.body() + 2));
    EXPECT_TRUE(direct.events.empty());
    EXPECT_FALSE(direct.shot().pending);
    EXPECT_EQ(direct.shot().frame_angle_count, 1800u);
    EXPECT_EQ(direct.shot().line_angle_count, 900u);
}

TEST(PointCloud, EchoPacketKindsGiveTheirAttributes)
{
    collector c;
    c.feed(units_1_packet(0.5f, 360, 360, 1e-7f, 0.25f));
    c.feed(shot_packet(1));
    c.feed(laser_echo_packet(10, 4));
    c.feed(make_packet<tessel::laser_echo_qual>([](const auto& v) {
        v.set_range(-4);
        v.set_amplitude(8);
        v.set_echo_flags(0x05);
        v.set_deviation(200);
    }));
    c.feed(echo_packet(6, 12, -40, 0x04, -7));
    c.feed(make_packet<tessel::laser_echo_sw>([](const auto& v) {
        v.set_range(2);
        v.set_amplitude(3000);
    }));
    c.feed(frame_stop_packet());
    // One target per echo: the laser_echo_qual packet does not also reach the laser_echo handler.
    ASSERT_EQ(c.reports.size(), 4u);
    struct expected {
        float x, amplitude, reflectance, deviation;
        int sw, flag0, flag2;
        std::uint32_t position;
    };
    // Range counts are multiplied by 0.5 and amplitude counts by 0.25: 10 becomes 5 and 4 becomes
    // 1. Reflectance uses the amplitude unit, so -40 becomes -10. Flags 0x05 set bits 0 and 2,
    // 0x04 only bit 2. The laser_echo_sw amplitude 3000 stays unscaled, and its reflectance is 0
    // where the laser_echo kinds give NaN.
    const expected want[] = {
        {5.0f, 1.0f, NAN, 0.0f, 0, 0, 0, first},
        {-2.0f, 2.0f, NAN, 200.0f, 0, 1, 1, interior},
        {3.0f, 3.0f, -10.0f, -7.0f, 0, 0, 1, interior},
        {1.0f, 3000.0f, 0.0f, 0.0f, 1, 0, 0, last},
    };
    for (std::size_t k = 0; k < 4; ++k) {
        const auto& t = c.reports[k].t;
        SCOPED_TRACE(k);
        EXPECT_NEAR(t.x, want[k].x, 1e-6);
        EXPECT_EQ(t.amplitude, want[k].amplitude);
        // NaN compares unequal to itself, so it needs its own check.
        if (std::isnan(want[k].reflectance))
            EXPECT_TRUE(std::isnan(t.reflectance));
        else
            EXPECT_EQ(t.reflectance, want[k].reflectance);
        EXPECT_EQ(t.deviation, want[k].deviation);
        EXPECT_EQ(t.sw_echo, want[k].sw);
        EXPECT_EQ(t.echo_flag0, want[k].flag0);
        EXPECT_EQ(t.echo_flag2, want[k].flag2);
        EXPECT_EQ(c.reports[k].echo_position, want[k].position);
    }
}

TEST(PointCloud, UnitsSetRangeAnglesAndClock)
{
    collector c;
    // A circle count of 0 must give a half step of 0 instead of a division by zero; here it is the
    // frame count, in the next packet the line count.
    c.feed(units_packet(0.001f, 4000, 0, 2e-7f));
    EXPECT_EQ(c.instrument().range_unit, static_cast<double>(0.001f));
    EXPECT_EQ(c.instrument().line_circle_count, 4000u);
    EXPECT_DOUBLE_EQ(c.instrument().line_half_step, pi / 4000);
    EXPECT_EQ(c.instrument().frame_half_step, 0.0);
    EXPECT_EQ(c.pps().tick_period(), static_cast<double>(2e-7f));
    EXPECT_EQ(c.instrument().amplitude_unit, 0.01); // only units_1 sets it

    // units_2 reaches the units_1 and the units handler through the version walk.
    c.feed(make_packet<tessel::units_2>([](const auto& v) {
        v.set_range_unit(2.0f);
        v.set_line_circle_count(0);
        v.set_frame_circle_count(1000);
        v.set_time_unit(1e-6f);
        v.set_amplitude_unit(0.125f);
        v.set_field_5(99.0f);
    }));
    EXPECT_EQ(c.instrument().range_unit, 2.0);
    // The earlier pi / 4000 must not survive a packet whose line count is 0.
    EXPECT_EQ(c.instrument().line_half_step, 0.0);
    EXPECT_DOUBLE_EQ(c.instrument().frame_half_step, pi / 1000);
    EXPECT_EQ(c.instrument().amplitude_unit, 0.125);
    // Both units follow set_amplitude_unit. The 99 put in field_5 would show up here if the
    // handler took the reflectance unit from that field.
    EXPECT_EQ(c.instrument().reflectance_unit, 0.125);
    EXPECT_EQ(c.pps().tick_period(), static_cast<double>(1e-6f));
}

TEST(PointCloud, HeaderTextsEndAtTheirFirstNul)
{
    collector c;
    c.feed(make_packet<tessel::header>([](const auto& v) {
        v.set_header_text_1("scanner");
        v.set_header_text_2("0123456789abcdef"); // all 16 bytes, no NUL
        v.set_header_text_3("");
    }));
    EXPECT_EQ(c.header_text_1(), "scanner");
    EXPECT_EQ(c.header_text_2(), "0123456789abcdef");
    EXPECT_EQ(c.header_text_3(), "");
    // A reset restores the instrument but keeps the header texts.
    c.reset();
    EXPECT_EQ(c.header_text_1(), "scanner");
}

TEST(PointCloud, DeviceGeometryErrorsLeaveTheStateAsItWas)
{
    geometry_values good;
    good.num_facets = 2;
    good.line_angle_offset = 7;
    good.facets = {{{1, 0, 0}, 0.5f}, {{0, 1, 0}, 0.25f}};

    struct bad_case {
        unsigned num_facets;
        std::size_t entries;
        unsigned line_circle_count;
        std::string message;
    };
    // The last case has matching facet entries, but 2 steps over 3 facets would leave zero counts
    // per facet in integer division.
    const bad_case cases[] = {
        {0, 0, 360, "on_device_geometry: number of facets must not be zero"},
        {0, 3, 360, "on_device_geometry: number of facets must not be zero"},
        {3, 2, 360, "on_device_geometry: inconsistent num_facets"},
        {5, 0, 2, "on_device_geometry: inconsistent num_facets"}, // checked before the circle count
        {3, 3, 2, "on_device_geometry: line circle count is smaller than num_facets"},
    };
    for (const auto& b : cases) {
        SCOPED_TRACE(b.message);
        collector probe;
        probe.feed(device_geometry_packet(good));
        // Units come after the good geometry, so they set the circle count for the check without
        // changing the counts per facet; even a count of 2 is accepted here.
        probe.feed(units_packet(1.0f, b.line_circle_count, 360));
        // A copy, not a reference: it must keep the values from before the failing packet.
        const auto state = probe.instrument();
        geometry_values g;
        g.num_facets = b.num_facets;
        // This direction and the distance 9 below differ from the good geometry, so a handler that
        // stored anything before its checks would be caught.
        g.direction[0] = 5;
        g.facets.assign(b.entries, {{0, 0, 1}, 9.0f});
        EXPECT_EQ(error_of(probe, device_geometry_packet(g)), b.message);
        EXPECT_EQ(probe.instrument().num_facets, state.num_facets);
        EXPECT_EQ(probe.instrument().counts_per_facet, state.counts_per_facet);
        EXPECT_EQ(probe.instrument().laser_direction, state.laser_direction);
        EXPECT_EQ(probe.instrument().facets[0].distance, state.facets[0].distance);
        EXPECT_EQ(probe.instrument().line_angle_offset, 7u);
    }
}

TEST(PointCloud, DeviceGeometryFillsTheFacetTable)
{
    collector c;
    geometry_values g;
    g.origin[0] = 1;
    g.origin[1] = 2;
    g.origin[2] = 3;
    g.mirror_center[0] = 0.5f;
    g.mirror_axis[0] = 0.6f;
    g.mirror_axis[1] = 0;
    g.mirror_axis[2] = 0.8f;
    // Two facets more than the table holds, which separates the facet count from the table size.
    g.num_facets = 6;
    g.line_angle_offset = -3;
    for (int k = 0; k < 6; ++k) g.facets.push_back({{1, 2, static_cast<float>(k)}, 0.125f * k});
    c.feed(device_geometry_packet(g));
    const auto& in = c.instrument();
    EXPECT_EQ(in.num_facets, 6u);
    // 360 / 6, from the default circle count.
    EXPECT_EQ(in.counts_per_facet, 60u);
    // The offset is kept unsigned, so -3 becomes 2^32 - 3.
    EXPECT_EQ(in.line_angle_offset, 4294967293u);
    // Origin minus mirror center: 1 - 0.5 in x, the other two unchanged.
    expect_vec(in.origin_from_mirror_center, 0.5, 2, 3, 0);
    // Only four facets fit the table; the entries are (N.G) G, N - (N.G) G and G x N.
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const double gx = 0.6f, gz = 0.8f;
        // N.G for the normal (1, 2, k) and the axis (0.6, 0, 0.8); the y term is zero.
        const double s = 1 * gx + k * gz;
        const auto& f = in.facets[k];
        expect_vec(f.along, s * gx, 0, s * gz, 1e-15);
        expect_vec(f.across, 1 - s * gx, 2, k - s * gz, 1e-15);
        expect_vec(f.cross, -gz * 2, gz * 1 - gx * k, gx * 2, 1e-15);
        EXPECT_EQ(f.distance, 0.125 * k);
    }
    // A shot on facet 5 is reported as facet 5 and uses the table's entries in turn.
    c.feed(shot_2angles_packet(0, 5 * 60 + 10, 0));
    // 310 / 60 = 5: the reported index is not folded into the four table entries.
    EXPECT_EQ(c.shot().facet, 5u);
}

TEST(PointCloud, UnitsAfterDeviceGeometryKeepTheCountsPerFacet)
{
    collector c;
    c.feed(units_packet(1.0f, 3000, 3000));
    geometry_values g;
    g.num_facets = 3;
    g.facets.assign(3, {{1, 0, 0}, 0.0f});
    c.feed(device_geometry_packet(g));
    EXPECT_EQ(c.instrument().counts_per_facet, 1000u);
    // New units alone change the circle count, not the facet width. A sender that changes the
    // circle has to repeat the geometry, as done below, to get 6000 / 3 = 2000.
    c.feed(units_packet(1.0f, 6000, 3000));
    EXPECT_EQ(c.instrument().line_circle_count, 6000u);
    EXPECT_EQ(c.instrument().counts_per_facet, 1000u);
    c.feed(device_geometry_packet(g));
    EXPECT_EQ(c.instrument().counts_per_facet, 2000u);
}

TEST(PointCloud, LineAngleBelowTheOffsetWrapsBeforeScaling)
{
    collector c;
    c.feed(units_packet(1.0f, 4000, 4000));
    geometry_values g;
    g.num_facets = 4;
    g.line_angle_offset = 300;
    g.facets.assign(4, {{1, 0, 0}, 0.0f});
    c.feed(device_geometry_packet(g));
    c.feed(shot_2angles_packet(0, 2 * 1000 + 100, 0)); // facet 2, 100 steps into it
    EXPECT_EQ(c.shot().facet, 2u);
    // The subtraction is unsigned, so 200 steps below zero become 2^32 - 200. Because 2^32 is not
    // a multiple of the 4000 steps in a circle, a signed -200 would give a different beam, not
    // just another name for the same angle.
    const std::uint32_t wrapped = 100u - 300u;
    EXPECT_EQ(wrapped, 4294967096u);
    EXPECT_DOUBLE_EQ(c.shot().line_angle, 2 * (wrapped * (pi / 4000)));
}

// The beam of a tilted mirror axis against the same geometry computed with an
// explicit rotation of the facet normal (cos and sin instead of tangents).
TEST(PointCloud, BeamMatchesAnExplicitRotationAndReflection)
{
    collector c;
    c.feed(units_packet(1.0f, 3000, 10000));
    geometry_values g;
    // The packet's single-precision values, used in double precision.
    const double A[3] = {0.1f, -0.2f, 0.05f}, B[3] = {0.0f, 0.6f, -0.8f}, C[3] = {0.0f, 0.0f, 0.1f};
    const double G[3] = {0.6f, 0.0f, 0.8f};
    for (int i = 0; i < 3; ++i) {
        g.origin[i] = static_cast<float>(A[i]);
        g.direction[i] = static_cast<float>(B[i]);
        g.mirror_center[i] = static_cast<float>(C[i]);
        g.mirror_axis[i] = static_cast<float>(G[i]);
    }
    g.line_angle_offset = 100;
    g.num_facets = 3;
    g.facets = {{{0.8f, 0.0f, -0.6f}, 0.05f}, {{0.0f, 1.0f, 0.0f}, 0.06f}, {{-0.48f, 0.6f, 0.64f}, 0.07f}};
    c.feed(device_geometry_packet(g));

    for (const std::uint32_t line : {0u, 1234u, 2345u, 2999u}) {
        SCOPED_TRACE(line);
        // Offset from the line count, so that swapped angles would not go unnoticed.
        const std::uint32_t frame = 2500 + line;
        c.feed(shot_2angles_packet(line, line, frame));
        const unsigned f = (line / 1000) % 3;
        const double theta = static_cast<std::uint32_t>(line % 1000 - 100) * (pi / 3000) * 2;
        const double N[3] = {g.facets[f].normal[0], g.facets[f].normal[1], g.facets[f].normal[2]};
        const double ng = N[0] * G[0] + N[1] * G[1] + N[2] * G[2];
        double n[3];
        // Rodrigues' formula turns N about the unit axis G by theta: N cos + (G x N) sin + G
        // (G.N)(1 - cos).
        const double gxn[3] = {G[1] * N[2] - G[2] * N[1], G[2] * N[0] - G[0] * N[2], G[0] * N[1] - G[1] * N[0]};
        for (int i = 0; i < 3; ++i)
            n[i] = N[i] * std::cos(theta) + gxn[i] * std::sin(theta) + G[i] * ng * (1 - std::cos(theta));
        const double bn = B[0] * n[0] + B[1] * n[1] + B[2] * n[2];
        // How far the laser origin lies from the mirror center along the turned normal; the facet
        // plane lies at the facet's distance on that same normal.
        const double dn = (A[0] - C[0]) * n[0] + (A[1] - C[1]) * n[1] + (A[2] - C[2]) * n[2];
        double r[3], o[3];
        // Mirrors the direction and the origin in the facet plane. The direction needs only the
        // normal, while the origin also needs the plane's distance; both rely on n having unit
        // length.
        for (int i = 0; i < 3; ++i) {
            r[i] = B[i] - 2 * bn * n[i];
            o[i] = A[i] - 2 * (dn - g.facets[f].distance) * n[i];
        }
        const double phi = frame * (pi / 10000) * 2;
        const double cf = std::cos(phi), sf = std::sin(phi);
        EXPECT_EQ(c.shot().facet, f);
        expect_vec(c.shot().beam_direction, cf * r[0] - sf * r[1], cf * r[1] + sf * r[0], r[2], 1e-9);
        expect_vec(c.shot().beam_origin, cf * o[0] - sf * o[1], cf * o[1] + sf * o[0], o[2], 1e-9);
        EXPECT_DOUBLE_EQ(c.shot().frame_angle, phi);
    }
}

TEST(PointCloud, PulsesLockAndAGapLosesTheReference)
{
    collector c;
    c.feed(pps_packet(10000000, 1000));
    EXPECT_TRUE(c.events.empty());
    // 10000000 ticks of 1e-7 s and 1000 ms of reference time are both one second, so the second
    // pulse agrees with the first and locks.
    c.feed(pps_packet(20000000, 2000));
    EXPECT_EQ(c.events, strings({"locked"}));
    c.feed(pps_packet(30000000, 3000)); // already locked: no second call
    c.feed(shot_packet(30000000 + 5000000));
    c.feed(laser_echo_packet(1));
    c.feed(shot_packet(30000000 + 16000000)); // 1.6 s after the last pulse
    c.feed(laser_echo_packet(1));
    c.feed(frame_stop_packet());
    // The gap is noticed at the second shot packet, after it has completed the first shot and
    // before it starts its own. That is why the first target still counts as locked and the second
    // does not.
    EXPECT_EQ(c.events, strings({"locked", "shot", "target 0", "end", "lost", "shot", "target 0", "end"}));
    EXPECT_EQ(c.reports[0].t.pps_locked, 1);
    EXPECT_EQ(c.reports[1].t.pps_locked, 0);
    // Without sync_to_pps the time is internal.
    EXPECT_DOUBLE_EQ(c.reports[0].t.time, 3.5);
    // pps_sync_ext reaches the pps_sync handler.
    c.feed(make_packet<tessel::pps_sync_ext>([](const auto& v) {
        v.set_systime(50000000);
        v.set_reftime(5000);
    }));
    // Locks again only if the pps_sync_ext packet counted as a pulse: the two are one second apart
    // in both clocks.
    c.feed(pps_packet(60000000, 6000));
    EXPECT_EQ(c.events.back(), "locked");
}

TEST(PointCloud, SyncToPpsReportsNothingBeforeTheReferenceIsValid)
{
    collector c(true);
    c.feed(shot_packet(1000000));
    c.feed(laser_echo_packet(1));
    // Would report echo 1 if the reference were valid; instead this shot ends without targets.
    c.feed(laser_echo_packet(2));
    c.feed(pps_packet(10000000, 5000));
    c.feed(shot_packet(15000000));
    c.feed(laser_echo_packet(3));
    // No external time exists yet, and NaN marks that. The shot keeps this value even after the
    // lock below.
    EXPECT_TRUE(std::isnan(c.shot().time));
    c.feed(pps_packet(20000000, 6000)); // valid from here
    c.feed(laser_echo_packet(4)); // reports the shot's echo 3 as its first target
    c.feed(shot_packet(25000000)); // the completion first after valid reports no final target
    c.feed(laser_echo_packet(5));
    c.feed(laser_echo_packet(6));
    c.feed(frame_stop_packet());
    // Echoes 1 and 2 precede the lock and echo 4 falls to the skipped final report, so only echoes
    // 3, 5 and 6 appear. The skip happens once: echo 6 is reported normally as last.
    EXPECT_EQ(c.events,
              strings({"shot", "end", "shot", "locked", "target 1", "end", "shot", "target 1", "target 3", "end"}));
    ASSERT_EQ(c.reports.size(), 3u);
    EXPECT_FLOAT_EQ(c.reports[0].t.x, 3.0f);
    EXPECT_TRUE(std::isnan(c.reports[0].t.time)); // made before the reference was valid
    EXPECT_FLOAT_EQ(c.reports[1].t.x, 5.0f);
    // The pulse at 20000000 stands for 6.0 s, and the shot comes 5000000 ticks, or 0.5 s, later.
    EXPECT_DOUBLE_EQ(c.reports[1].t.time, 6.5);
    EXPECT_EQ(c.reports[1].t.pps_locked, 1);
    // The internal clock runs on regardless of the reference: 25000000 * 1e-7.
    EXPECT_DOUBLE_EQ(c.shot().internal_time, 2.5);
    EXPECT_TRUE(c.first_valid_shot_consumed());
}

TEST(PointCloud, TargetListIsReusedAndGrowsOnlyWhenAShotHasMoreEchoes)
{
    collector c;
    c.feed(shot_packet(1));
    // Four echoes more than the ten slots the list starts with, so it has to grow.
    for (int k = 0; k < 14; ++k) c.feed(laser_echo_packet(k));
    EXPECT_EQ(c.targets().size(), 14u);
    c.feed(frame_stop_packet());
    // An unchanged data pointer at the end shows that the list was not moved to new storage.
    const auto* storage = c.targets().data();
    for (int shot = 0; shot < 100; ++shot) {
        c.feed(shot_packet(shot));
        // Runs from 1 to 14 echoes and so reaches the grown size without passing it.
        for (int k = 0; k < shot % 14 + 1; ++k) c.feed(laser_echo_packet(k));
    }
    EXPECT_EQ(c.targets().size(), 14u);
    EXPECT_EQ(c.targets().data(), storage);
}

TEST(PointCloud, ResetRestoresTheDefaultInstrument)
{
    collector c;
    c.feed(units_1_packet(0.5f, 1000, 1000, 1e-6f, 0.5f));
    geometry_values g;
    g.facets = {{{0, 1, 0}, 1.0f}};
    c.feed(device_geometry_packet(g));
    c.feed(shot_2angles_packet(0, 10, 10));
    // Grows the list past ten and leaves a shot open with echoes in it, so that the reset has both
    // to undo.
    for (int k = 0; k < 12; ++k) c.feed(laser_echo_packet(k));
    c.reset();
    EXPECT_EQ(c.instrument().range_unit, 1.0);
    EXPECT_EQ(c.instrument().amplitude_unit, 0.01);
    EXPECT_EQ(c.instrument().line_circle_count, 360u);
    EXPECT_EQ(c.instrument().line_half_step, 0.0);
    EXPECT_EQ(c.instrument().facets[0].across[0], 0.70710677f);
    EXPECT_EQ(c.target_count(), 0u);
    EXPECT_EQ(c.targets().size(), 10u);
    // The beam is back at the default too, although the last shot used the replaced facet.
    expect_vec(c.shot().beam_direction, 1, 0, 0, 1e-7);
    EXPECT_EQ(c.pps().tick_period(), static_cast<double>(1e-6f)); // the clock stays
}
