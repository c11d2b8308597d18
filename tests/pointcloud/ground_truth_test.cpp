// Simulated scans read from stream files through the framing and dispatch into a
// point cloud: every target against the simulator's ground truth, which computes
// the beams with its own geometry.

#include "pointcloud/pointcloud.h"

#include "connection/file_rconnection.h"
#include "framing/decoder_qvsmarker.h"
#include "simulator/scanner_simulator.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using tervox_sim::scanner_config;
using tervox_sim::truth_point;

// Keeps every reported target with its echo position.
class target_collector : public tessel::pointcloud {
public:
    struct reported {
        tessel::target t;
        std::uint32_t echo_position;
    };
    explicit target_collector(bool sync_to_pps) : pointcloud(sync_to_pps) {}
    std::vector<reported> reports;
    std::size_t shots = 0;

protected:
    void on_shot() override { ++shots; }
    void on_target(std::uint32_t echo_position) override { reports.push_back({last_target(), echo_position}); }
};

// Simulates the scan into a stream file and reads it back packet by packet.
void read_scan(tervox_sim::scanner_simulator& sim, target_collector& cloud)
{
    const tervox_test::temp_dir dir;
    const std::string path = dir.file("scan.qvs");
    {
        tervox_sim::file_sink sink(path);
        sim.run(sink);
    }
    auto connection = std::make_shared<tessel::file_rconnection>("file:" + path);
    connection->open();
    tessel::decoder_qvsmarker decoder(connection);
    tessel::packet_range p;
    for (decoder.get(p); !decoder.end_reported(); decoder.get(p)) cloud.dispatch(p.begin(), p.end());
}

bool same_float(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

void expect_matches(const target_collector::reported& r, const truth_point& t, double time)
{
    EXPECT_NEAR(r.t.x, t.x, 1e-4);
    EXPECT_NEAR(r.t.y, t.y, 1e-4);
    EXPECT_NEAR(r.t.z, t.z, 1e-4);
    EXPECT_NEAR(r.t.time, time, 1e-6);
    EXPECT_EQ(r.echo_position, t.echo_position);
    EXPECT_TRUE(same_float(r.t.amplitude, t.amplitude)) << r.t.amplitude << " " << t.amplitude;
    EXPECT_TRUE(same_float(r.t.reflectance, t.reflectance)) << r.t.reflectance << " " << t.reflectance;
    EXPECT_TRUE(same_float(r.t.deviation, t.deviation)) << r.t.deviation << " " << t.deviation;
    EXPECT_TRUE(same_float(r.t.temperature, t.temperature)) << r.t.temperature << " " << t.temperature;
    EXPECT_EQ(r.t.facet, t.facet);
    EXPECT_EQ(r.t.echo_flag0, t.echo_flags & 1u);
    EXPECT_EQ(r.t.echo_flag2, (t.echo_flags >> 2) & 1u);
    EXPECT_EQ(r.t.sw_echo, (t.flags >> 5) & 1u);
}

scanner_config small_scan()
{
    scanner_config c;
    c.frames = 2;
    c.lines_per_frame = 12;
    c.shots_per_line = 150;
    return c;
}

struct scan_case {
    std::string name;
    void (*adjust)(scanner_config&);
    // Sample shot packets before the scan: they are shots of their own, and their
    // counter values (the last one going back from 1 to 0, which the clock takes
    // for a wrap of the counter) offset every later internal time by a constant.
    bool shots_before_scan = false;
};

const scan_case scan_cases[] = {
    {"four facets, echo packets", [](scanner_config&) {}},
    {"packed", [](scanner_config& c) { c.packed = true; }},
    {"laser_echo", [](scanner_config& c) { c.echoes = tervox_sim::echo_kind::laser_echo; }},
    {"laser_echo_qual", [](scanner_config& c) { c.echoes = tervox_sim::echo_kind::laser_echo_qual; }},
    {"laser_echo_sw", [](scanner_config& c) { c.echoes = tervox_sim::echo_kind::laser_echo_sw; }},
    {"radiation", [](scanner_config& c) { c.shots = tervox_sim::shot_kind::laser_shot_2angles_rad; }},
    {"radiation packed",
     [](scanner_config& c) {
         c.shots = tervox_sim::shot_kind::laser_shot_2angles_rad;
         c.packed = true;
     }},
    {"three facets, long headers",
     [](scanner_config& c) {
         c.facets = 3;
         c.short_ids = false;
     }},
    {"one facet, many echoes",
     [](scanner_config& c) {
         c.facets = 1;
         c.max_echoes = 15;
         c.scene = tervox_sim::scene_kind::spheres;
     }},
    {"counter wraps", [](scanner_config& c) { c.time_counter_start = 4294967295u - 3000000u; }},
    {"every other packet type",
     [](scanner_config& c) {
         c.all_types = true;
         c.housekeeping = true;
         c.waveforms = true;
         c.pps = tervox_sim::pps_reference::time_of_day;
     },
     true},
};

} // namespace

TEST(GroundTruth, EveryTargetMatchesTheSimulatedScan)
{
    for (const auto& sc : scan_cases) {
        SCOPED_TRACE(sc.name);
        scanner_config config = small_scan();
        sc.adjust(config);
        tervox_sim::scanner_simulator sim(config);
        target_collector cloud(false);
        read_scan(sim, cloud);

        const auto& truth = sim.truth();
        if (!sc.shots_before_scan) {
            EXPECT_EQ(cloud.shots, sim.shot_count());
        }
        ASSERT_EQ(cloud.reports.size(), truth.size());
        ASSERT_GT(truth.size(), 1000u);
        const double time_offset = sc.shots_before_scan ? cloud.reports[0].t.time - truth[0].time_seconds : 0.0;
        std::size_t failures = 0;
        for (std::size_t k = 0; k < truth.size() && failures < 5; ++k) {
            SCOPED_TRACE(k);
            const bool before = ::testing::Test::HasFailure();
            expect_matches(cloud.reports[k], truth[k], truth[k].time_seconds + time_offset);
            if (!before && ::testing::Test::HasFailure()) ++failures;
        }
    }
}

TEST(GroundTruth, PlainAndPackedScansGiveIdenticalTargets)
{
    for (const auto shots :
         {tervox_sim::shot_kind::laser_shot_2angles, tervox_sim::shot_kind::laser_shot_2angles_rad}) {
        scanner_config config = small_scan();
        config.shots = shots;
        tervox_sim::scanner_simulator plain_sim(config);
        target_collector plain(false);
        read_scan(plain_sim, plain);
        config.packed = true;
        tervox_sim::scanner_simulator packed_sim(config);
        target_collector packed(false);
        read_scan(packed_sim, packed);

        ASSERT_EQ(plain.reports.size(), packed.reports.size());
        for (std::size_t k = 0; k < plain.reports.size(); ++k) {
            const auto& a = plain.reports[k];
            const auto& b = packed.reports[k];
            ASSERT_EQ(std::bit_cast<std::uint32_t>(a.t.x), std::bit_cast<std::uint32_t>(b.t.x)) << k;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(a.t.y), std::bit_cast<std::uint32_t>(b.t.y)) << k;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(a.t.z), std::bit_cast<std::uint32_t>(b.t.z)) << k;
            ASSERT_EQ(a.t.time, b.t.time) << k;
            ASSERT_TRUE(same_float(a.t.amplitude, b.t.amplitude) && same_float(a.t.reflectance, b.t.reflectance) &&
                        same_float(a.t.deviation, b.t.deviation) && same_float(a.t.temperature, b.t.temperature))
                << k;
            ASSERT_EQ(a.echo_position, b.echo_position) << k;
            ASSERT_EQ(a.t.facet, b.t.facet) << k;
            ASSERT_EQ(a.t.echo_flag0, b.t.echo_flag0) << k;
            ASSERT_EQ(a.t.echo_flag2, b.t.echo_flag2) << k;
        }
    }
}

// With sync_to_pps the times are those of the reference clock, across the end of a
// day or a week and with a counter that runs fast; nothing is reported before two
// pulses, and the shot completed first after them reports no final target.
TEST(GroundTruth, PpsReferencedTimesFollowTheReferenceClock)
{
    struct pps_case {
        std::string name;
        tervox_sim::pps_reference reference;
        std::uint32_t first_ms;
        double drift_ppm;
    };
    const pps_case cases[] = {
        {"day end", tervox_sim::pps_reference::time_of_day, 86400000u - 1500u, 0.0},
        {"week end", tervox_sim::pps_reference::time_of_week, 604800000u - 1500u, 0.0},
        {"drifting counter", tervox_sim::pps_reference::time_of_day, 43200000u, 80.0},
    };
    for (const auto& pc : cases) {
        SCOPED_TRACE(pc.name);
        scanner_config config = small_scan();
        config.lines_per_frame = 60; // a scan of about 3.6 s
        config.shots_per_line = 100;
        config.shot_rate_hz = 5000;
        config.pps = pc.reference;
        config.pps_first_reference_ms = pc.first_ms;
        config.clock_drift_ppm = pc.drift_ppm;
        tervox_sim::scanner_simulator sim(config);
        target_collector cloud(true);
        read_scan(sim, cloud);

        const auto& truth = sim.truth();
        std::size_t with_reference = 0;
        for (const auto& t : truth) with_reference += std::isfinite(t.reference_seconds);
        ASSERT_GT(with_reference, 1000u);
        // Pulses come between shots, so the shot that the second pulse interrupts
        // made all its targets before the reference: exactly those with a reference
        // time are reported.
        EXPECT_EQ(cloud.reports.size(), with_reference);

        // The reported targets are the truth's in order, with its reference times.
        std::size_t k = 0;
        for (const auto& r : cloud.reports) {
            while (k < truth.size() &&
                   !(std::fabs(r.t.x - truth[k].x) < 1e-4 && std::fabs(r.t.y - truth[k].y) < 1e-4 &&
                     std::fabs(r.t.z - truth[k].z) < 1e-4 && r.echo_position == truth[k].echo_position))
                ++k;
            ASSERT_LT(k, truth.size()) << "a reported target is not in the truth";
            ASSERT_TRUE(std::isfinite(r.t.time));
            ASSERT_NEAR(r.t.time, truth[k].reference_seconds, 1e-6) << k;
            ++k;
        }
    }
}
