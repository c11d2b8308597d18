// tervox-info --json on simulated streams: every figure against the simulator's own
// record of what it wrote (its shots, echoes and points, units, geometry and texts).

#include "info_run.h"

#include "simulator/scanner_simulator.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>

using namespace info_test;

namespace {

// Builds a handful of scanner configurations, has the simulator write each to a file, runs the
// tool on that file and compares the JSON it prints with what the simulator object still holds.
// Each case pairs a trace label and a file name with a configuration. The simulator must have run
// before its shots and truth are read, so one simulator object serves both the writing and the
// checks of its case. The checks go job by job, from instrument data through scan figures and
// packet counts to pulses.
struct scan_case {
    const char* name;
    const char* file;
    tervox_sim::scanner_config config;
};

// The checks below read sim.shots(job) for shot counts, the echo histogram and the time of the
// last shot, so the cases start from a configuration with shot recording on.
tervox_sim::scanner_config recorded_room()
{
    tervox_sim::scanner_config c = small_room();
    c.record_shots = true;
    return c;
}

std::vector<scan_case> scan_cases()
{
    // The settings after a push_back go through back() and change the case just added, so they
    // must stay directly below their own push_back.
    std::vector<scan_case> cases;
    cases.push_back({"single", "single.qvs", recorded_room()});
    cases.push_back({"packed", "packed.qvs", recorded_room()});
    cases.back().config.packed = true;
    // The start lies 20000 ticks below the 32-bit maximum, so the counter is back at 0 after 20001
    // ticks. expect_scan still wants no time_steps_back and a continuous time span here, so a wrap
    // must not be taken for a step back.
    cases.back().config.time_counter_start = 4294967295u - 20000; // the counter wraps during the scan
    cases.push_back({"three jobs", "jobs.qvs", recorded_room()});
    cases.back().config.jobs = 3;
    // Slow enough for two pulses (0.2 s and 1.2 s into the 1.5 s scan).
    cases.push_back({"PPS", "pps.qvs", recorded_room()});
    cases.back().config.pps = tervox_sim::pps_reference::time_of_day;
    // 3 frames of 80 lines of 100 shots are 24000 shots, which at 16000 shots a second last 1.5 s.
    // Fewer shots or a higher rate could end the scan before the second pulse.
    cases.back().config.shot_rate_hz = 16000;
    cases.back().config.frames = 3;
    cases.back().config.lines_per_frame = 80;
    cases.push_back({"kxt", "fullwave.kxt", recorded_room()});
    cases.back().config.fullwave = true;
    return cases;
}

// The division by both lengths means that the vectors need not be unit vectors, but neither may be
// zero. For (1,0,0) and (1,1,0) the dot product is 1 and the squared lengths are 1 and 2, so
// acos(0.7071) gives 45 degrees.
double angle_degrees(const std::array<float, 3>& a, const std::array<float, 3>& b)
{
    double dot = 0, aa = 0, bb = 0;
    for (int i = 0; i < 3; ++i) {
        dot += double{a[i]} * b[i];
        aa += double{a[i]} * a[i];
        bb += double{b[i]} * b[i];
    }
    // Rounding can push the cosine of parallel vectors just past 1, where acos returns NaN; the
    // clamp prevents that. acos(-1) is pi.
    return std::acos(std::clamp(dot / std::sqrt(aa * bb), -1.0, 1.0)) * 180 / std::acos(-1.0);
}

// Widening a float to double is exact, so the comparisons with == hold only if the tool prints
// enough digits to give back the same value.
std::vector<double> as_doubles(const std::array<float, 3>& v) { return {v[0], v[1], v[2]}; }

void expect_instrument(const json& j, const tervox_sim::scanner_simulator& sim, unsigned job)
{
    EXPECT_EQ(j.get<std::string>("header_texts.instrument_type"), "tervox-sim");
    // Serial numbers follow the job number from 0: job 0 has "serial 1000", job 1 "serial 1001".
    EXPECT_EQ(j.get<std::string>("header_texts.serial_number"), "serial " + std::to_string(1000 + job));
    EXPECT_EQ(j.get<std::string>("header_texts.software"), "seed " + std::to_string(sim.config().seed));

    const tervox_sim::instrument_units& u = sim.units();
    EXPECT_EQ(number(j, "units.range_unit"), u.range_unit);
    EXPECT_EQ(count(j, "units.line_circle_count"), u.line_circle_count);
    EXPECT_EQ(count(j, "units.frame_circle_count"), u.frame_circle_count);
    EXPECT_EQ(number(j, "units.time_unit"), u.time_unit);
    EXPECT_EQ(number(j, "units.amplitude_unit"), u.amplitude_unit);

    const tervox_sim::mirror_geometry& m = sim.mirror();
    const json& g = j.get_child("geometry");
    EXPECT_EQ(numbers(g.get_child("laser_origin")), as_doubles(m.laser_origin));
    EXPECT_EQ(numbers(g.get_child("laser_direction")), as_doubles(m.laser_direction));
    EXPECT_EQ(numbers(g.get_child("mirror_center")), as_doubles(m.mirror_center));
    EXPECT_EQ(numbers(g.get_child("mirror_axis")), as_doubles(m.mirror_axis));
    EXPECT_EQ(whole(g, "line_angle_offset"), m.line_angle_offset);
    const json& facets = g.get_child("facets");
    // The loop indexes m.facets by the position in the JSON array, so the sizes must agree first.
    // A failed ASSERT leaves only this helper; the caller goes on with its other checks.
    ASSERT_EQ(facets.size(), m.num_facets);
    std::size_t k = 0;
    for (const auto& [unused, f] : facets) {
        SCOPED_TRACE("facet " + std::to_string(k));
        EXPECT_EQ(numbers(f.get_child("normal")), as_doubles(m.facets[k].normal));
        EXPECT_EQ(number(f, "distance"), m.facets[k].distance);
        // The simulator's geometry holds no such angle to compare with, so it is worked out here
        // from the normal and the axis, with a tolerance for rounding.
        EXPECT_NEAR(number(f, "angle_to_axis_degrees"), angle_degrees(m.facets[k].normal, m.mirror_axis), 1e-9);
        ++k;
    }
}

// Shots, echoes, points, times and bounds as the simulator recorded them.
void expect_scan(const json& j, const tervox_sim::scanner_simulator& sim, unsigned job)
{
    const tervox_sim::scanner_config& c = sim.config();
    const auto& shots = sim.shots(job);
    const auto& truth = sim.truth(job);
    EXPECT_EQ(count(j, "frames"), c.frames);
    EXPECT_EQ(count(j, "frames_ended"), c.frames);
    EXPECT_EQ(count(j, "lines"), std::uint64_t{c.frames} * c.lines_per_frame);
    EXPECT_EQ(count(j, "shots"), shots.size());
    EXPECT_EQ(count(j, "time_steps_back"), 0u);
    EXPECT_EQ(count(j, "points"), truth.size());
    EXPECT_EQ(j.get<std::string>("measurement_ended"), "true");

    // Element n counts the shots with n echoes. Echo counts 1, 0, 2, 1 grow it to {0,1}, {1,1},
    // {1,1,1} and at last {1,2,1}. It ends at the largest echo count that occurs, so an array from
    // the tool with trailing zeros would not match.
    std::vector<double> histogram;
    for (const auto& s : shots) {
        if (histogram.size() <= s.echo_count) histogram.resize(s.echo_count + 1, 0);
        ++histogram[s.echo_count];
    }
    EXPECT_EQ(numbers(j.get_child("echoes_per_shot")), histogram);

    // minmax_element returns the end iterator for an empty range, and first and last are
    // dereferenced below.
    ASSERT_FALSE(truth.empty());
    auto [first, last] = std::minmax_element(
        truth.begin(), truth.end(), [](const auto& a, const auto& b) { return a.time_seconds < b.time_seconds; });
    // The library's time is the counter times the tick, the simulator's its own arithmetic.
    EXPECT_NEAR(number(j, "time.first"), first->time_seconds, 1e-9);
    EXPECT_NEAR(number(j, "time.last"), last->time_seconds, 1e-9);
    EXPECT_NEAR(number(j, "time.span"), last->time_seconds - first->time_seconds, 1e-9);

    // Starting from the infinities lets the first point set both corners, whatever its sign.
    std::vector<double> low(3, INFINITY), high(3, -INFINITY);
    for (const auto& p : truth) {
        const double xyz[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], xyz[k]);
            high[k] = std::max(high[k], xyz[k]);
        }
    }
    const std::vector<double> box_low = numbers(j.get_child("bounds.min")),
                              box_high = numbers(j.get_child("bounds.max"));
    ASSERT_EQ(box_low.size(), 3u);
    ASSERT_EQ(box_high.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(box_low[k], low[k], 1e-4) << "axis " << k;
        EXPECT_NEAR(box_high[k], high[k], 1e-4) << "axis " << k;
    }
}

// Every packet type of the stream with its count: the structure the simulator
// writes around the shots, and the shots and echoes it counted.
void expect_packets(const json& j, const tervox_sim::scanner_simulator& sim, unsigned job)
{
    const tervox_sim::scanner_config& c = sim.config();
    const auto& shots = sim.shots(job);
    std::uint64_t echoes = 0;
    for (const auto& s : shots) echoes += s.echo_count;
    const std::uint64_t lines = std::uint64_t{c.frames} * c.lines_per_frame;
    // The whole map is compared, so a packet type that is missing here fails the test just as a
    // wrong count does. For packed streams this also requires that no plain shot or echo packets
    // appear.
    std::map<std::string, std::uint64_t> expected{
        {"header", 1},
        {"units_1", 1},
        {"device_geometry", 1},
        {"meas_start", 1},
        {"meas_stop", 1},
        {"void_data", 1},
        {"frame_start_up", c.frames},
        {"frame_stop", c.frames},
        {"line_start_up", lines},
        {"line_stop", lines},
    };
    if (!c.packed) {
        expected["laser_shot_2angles"] = shots.size();
        expected["echo"] = echoes;
    }
    if (c.fullwave) {
        expected["range_calc"] = 1;
        expected["wfm_dg_lp"] = shots.size();
    }
    // This number comes from the tool's own output, so here it only ties the pps_sync count to the
    // reported pulses; expect_pps holds it against the simulator.
    const std::uint64_t pulses = count(j, "pps.pulses");
    if (c.pps != tervox_sim::pps_reference::none) expected["pps_sync"] = pulses;

    std::map<std::string, std::uint64_t> counted, packed;
    // Within the loop the name count means the JSON node and hides the helper function count().
    for (const auto& [name, count] : j.get_child("packets")) {
        const auto n = std::stoull(count.data());
        (name.rfind("packed_", 0) == 0 ? packed : counted)[name] = n;
    }
    EXPECT_EQ(counted, expected);
    // How shots and echoes are split between key and frame packets is not predicted, only that
    // each kind occurs. Indexing a missing type inserts 0, which fails the check.
    if (c.packed) {
        for (const char* type : {"packed_key_laser_shot_2angles", "packed_frame_laser_shot_2angles", "packed_key_echo",
                                 "packed_frame_echo"})
            EXPECT_GT(packed[type], 0u) << type;
    } else {
        EXPECT_TRUE(packed.empty());
    }
    EXPECT_TRUE(j.get_child("unknown_packets").empty());
}

// Pulses at 0.2 s and then every second, each before the shots that follow it.
void expect_pps(const json& j, const tervox_sim::scanner_simulator& sim, unsigned job)
{
    const tervox_sim::scanner_config& c = sim.config();
    std::uint64_t pulses = 0;
    // In the PPS case the pulses at 0.2 s and 1.2 s come before the last shot near 1.5 s and the
    // one at 2.2 s does not, which makes 2. back() needs at least one recorded shot.
    if (c.pps != tervox_sim::pps_reference::none)
        for (double t = c.pps_first_pulse_seconds; t < sim.shots(job).back().time_seconds; t += 1) ++pulses;
    EXPECT_EQ(count(j, "pps.pulses"), pulses);
    const bool referenced = std::any_of(sim.truth(job).begin(), sim.truth(job).end(),
                                        [](const auto& p) { return !std::isnan(p.reference_seconds); });
    EXPECT_EQ(j.get<std::string>("pps.referenced"), referenced ? "true" : "false");
    if (c.pps != tervox_sim::pps_reference::none) {
        // Without this, a simulator that referenced no point and a tool that reports "false" would
        // agree and the case would pass without testing anything.
        EXPECT_TRUE(referenced);
    }
}

} // namespace

TEST(InfoJson, FiguresOfSimulatedStreamsMatchTheSimulator)
{
    tervox_test::temp_dir dir;
    for (const scan_case& scan : scan_cases()) {
        SCOPED_TRACE(scan.name);
        const std::string path = dir.file(scan.file);
        tervox_sim::scanner_simulator sim(scan.config);
        {
            tervox_sim::file_sink sink(path);
            sim.run(sink);
            // The file must be complete before the tool reads it in its own process and before its
            // size is taken below.
            sink.close();
        }
        const info_run run = run_info_json({path});
        // An ASSERT in the test body ends the whole test, so the cases after a failed run are not
        // tried.
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const json& o = run.object;
        const auto size = std::filesystem::file_size(path);
        EXPECT_EQ(o.get<std::string>("uri"), path);
        EXPECT_EQ(count(o, "size"), size);
        EXPECT_EQ(count(o, "bytes_read"), size);
        EXPECT_EQ(o.get<std::string>("end"), "end of input");
        EXPECT_EQ(count(o, "failure_count"), 0u);
        EXPECT_TRUE(o.get_child("failures").empty());
        ASSERT_EQ(o.get_child("jobs").size(), scan.config.jobs);
        for (unsigned j = 0; j < scan.config.jobs; ++j) {
            SCOPED_TRACE("job " + std::to_string(j));
            const json& jo = job(o, j);
            EXPECT_EQ(count(jo, "number"), j);
            if (scan.config.jobs > 1) {
                EXPECT_EQ(jo.get<std::string>("name"), sim.job_name(j));
                EXPECT_EQ(jo.get<std::string>("description"),
                          "simulated scan " + std::to_string(j + 1) + " of " + std::to_string(scan.config.jobs));
            } else {
                // The single layout's one job, described by the connection's name.
                EXPECT_EQ(jo.get<std::string>("name"), "kxt");
                // The expected description is the path without its extension: single.qvs in the
                // temporary directory gives that directory followed by "single".
                EXPECT_EQ(jo.get<std::string>("description"),
                          (dir.path() / std::filesystem::path(path).stem()).string());
            }
            expect_instrument(jo, sim, j);
            expect_scan(jo, sim, j);
            expect_packets(jo, sim, j);
            expect_pps(jo, sim, j);
        }
    }
}
