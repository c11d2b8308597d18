// Simulated scans read through the exported functions and held against the
// simulator's ground truth.

#include "capi_helpers.h"

#include "simulator/scanner_simulator.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace capi_test;

namespace {

// Three frames of 12 lines with 150 shots make 5400 shots. The fixed seed matters because tests
// simulate the scan more than once, changing a setting in between, and compare the results.
tervox_sim::scanner_config small_scan()
{
    tervox_sim::scanner_config c;
    c.seed = 7;
    c.frames = 3;
    c.lines_per_frame = 12;
    c.shots_per_line = 150;
    c.facets = 3;
    return c;
}

// truth is a copy, so it stays valid after the simulator that made it is gone.
struct scan_file {
    std::string path;
    std::vector<tervox_sim::truth_point> truth;
};

scan_file simulate(const tervox_test::temp_dir& dir, const std::string& name, const tervox_sim::scanner_config& c)
{
    tervox_sim::scanner_simulator sim(c);
    std::string bytes;
    tervox_sim::string_sink sink(bytes);
    sim.run(sink);
    // truth() is asked for only after run(), since the points it lists belong to the scan that
    // run() has written.
    scan_file f{dir.file(name), sim.truth()};
    tervox_test::write_file(f.path, bytes);
    return f;
}

// Throws when the file can't be opened, because an ASSERT can't be used in a function that returns
// a value. want is the batch size, which the tests vary on purpose.
std::vector<batch> read_file(const std::string& path, std::uint32_t want)
{
    point3dstream_handle h = nullptr;
    if (tervox_point3dstream_open(path.c_str(), 0, &h) != 0) throw std::runtime_error(last_error());
    auto batches = read_all(h, want);
    tervox_point3dstream_close(h);
    return batches;
}

// Field by field: the padding before the time (on 32-bit Windows) holds no value.
bool same_bits(const point& a, const point& b)
{
    // Comparing bits is stricter than == and also works for NaN. Two NaN of the same pattern count
    // as equal, which == would deny, and 0.0 differs from -0.0.
    const auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
    return bits(a.x) == bits(b.x) && bits(a.y) == bits(b.y) && bits(a.z) == bits(b.z) &&
           std::memcmp(&a.attributes, &b.attributes, sizeof(point_attributes)) == 0 && a.time == b.time;
}

// The order of the points must match as well as their values. A failed ASSERT leaves only this
// helper, so a test that calls it carries on with its next statement.
void expect_matches_truth(const std::vector<point>& points, const std::vector<tervox_sim::truth_point>& truth)
{
    // Has to come first: the loop runs over points and uses the same index for truth.
    ASSERT_EQ(points.size(), truth.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto& p = points[i];
        const auto& t = truth[i];
        ASSERT_NEAR(p.x, t.x, 1e-4) << "point " << i;
        ASSERT_NEAR(p.y, t.y, 1e-4) << "point " << i;
        ASSERT_NEAR(p.z, t.z, 1e-4) << "point " << i;
        ASSERT_FLOAT_EQ(p.attributes.amplitude, t.amplitude) << "point " << i;
        // NaN stands for a reflectance that isn't there. It compares unequal to everything, itself
        // included, so it needs a branch of its own.
        if (std::isnan(t.reflectance))
            ASSERT_TRUE(std::isnan(p.attributes.reflectance)) << "point " << i;
        else
            ASSERT_FLOAT_EQ(p.attributes.reflectance, t.reflectance) << "point " << i;
        ASSERT_EQ(p.attributes.deviation, static_cast<std::int16_t>(t.deviation)) << "point " << i;
        ASSERT_EQ(p.attributes.flags, t.flags) << "point " << i;
        // The stream gives whole nanoseconds and the truth gives seconds as a floating-point
        // number. The 2 ns allow for rounding on the way: a truth of 0.5 s accepts 499999998 to
        // 500000002.
        ASSERT_NEAR(static_cast<double>(p.time), t.time_seconds * 1e9, 2.0) << "point " << i;
    }
}

// Reads the stream with two handles in step, want points a read: one with every array
// given, one without the time array. Fails at the first read they differ on. With
// jobs, through the job stream, whose reads must also agree on the job.
void expect_reads_agree_with_and_without_times(const std::string& path, int sync_to_pps, std::uint32_t want,
                                               const std::string& what, bool jobs = false)
{
    void* straight = nullptr;
    void* queued = nullptr;
    const auto open = [&](void** handle) {
        return jobs ? tervox_qvsstream_open(path.c_str(), sync_to_pps, 0, nullptr, handle)
                    : tervox_point3dstream_open(path.c_str(), sync_to_pps, handle);
    };
    ASSERT_EQ(open(&straight), 0);
    ASSERT_EQ(open(&queued), 0);
    std::vector<float> xyz_a(3 * want), xyz_q(3 * want);
    std::vector<point_attributes> attributes_a(want), attributes_q(want);
    std::vector<std::uint64_t> times(want);
    const auto read = [&](void* h, float* xyz, point_attributes* attributes, std::uint64_t* t, std::uint32_t* got,
                          std::int32_t* end, std::uint16_t* job) {
        return jobs ? tervox_qvsstream_read(h, want, xyz, attributes, t, got, end, job)
                    : tervox_point3dstream_read(h, want, xyz, attributes, t, got, end);
    };
    for (std::size_t r = 0;; ++r) {
        std::uint32_t got_a = 0, got_q = 0;
        std::int32_t end_a = 0, end_q = 0;
        std::uint16_t job_a = 0, job_q = 0;
        ASSERT_EQ(read(straight, xyz_a.data(), attributes_a.data(), times.data(), &got_a, &end_a, &job_a), 0);
        ASSERT_EQ(read(queued, xyz_q.data(), attributes_q.data(), nullptr, &got_q, &end_q, &job_q), 0);
        const std::string where = what + ", want " + std::to_string(want) + ", read " + std::to_string(r);
        ASSERT_EQ(got_a, got_q) << where;
        ASSERT_EQ(end_a, end_q) << where;
        ASSERT_EQ(job_a, job_q) << where;
        ASSERT_EQ(std::memcmp(xyz_a.data(), xyz_q.data(), 3 * sizeof(float) * got_a), 0) << where;
        ASSERT_EQ(std::memcmp(attributes_a.data(), attributes_q.data(), sizeof(point_attributes) * got_a), 0) << where;
        if (got_a == 0 && end_a == 0) break;
    }
    if (jobs) {
        tervox_qvsstream_close(straight);
        tervox_qvsstream_close(queued);
    } else {
        tervox_point3dstream_close(straight);
        tervox_point3dstream_close(queued);
    }
}

class SimulatedScan : public ::testing::Test {
protected:
    tervox_test::temp_dir dir;
};

} // namespace

TEST_F(SimulatedScan, EveryBatchSizeGivesTheGroundTruthAndOneIndicationPerFrame)
{
    const auto scan = simulate(dir, "scan.qvs", small_scan());
    // Guards against a test that passes on next to nothing. It also ensures that the first pass
    // can leave a reference that isn't empty, which the loop below depends on.
    ASSERT_GT(scan.truth.size(), 1000u);
    std::vector<point> reference;
    // The largest size must come first. It exceeds the whole scan, so no batch is cut by its size,
    // and its points become the reference for the sizes that do split frames.
    for (std::uint32_t want : {1000000u, 1000u, 7u, 1u}) {
        const auto batches = read_file(scan.path, want);
        int frames = 0;
        for (const auto& b : batches) {
            // With want 1 a frame is spread over hundreds of batches, but only one of them may
            // carry the flag. The sum therefore has to be 3 for every batch size.
            frames += b.end_of_frame;
            EXPECT_LE(b.points.size(), want);
        }
        EXPECT_EQ(frames, 3) << "batch size " << want;
        const auto points = concatenated(batches);
        // Only the first pass is held against the truth, within tolerances. Later passes must
        // repeat it bit for bit, because the batch size may not influence a value.
        if (reference.empty()) {
            expect_matches_truth(points, scan.truth);
            reference = points;
            continue;
        }
        ASSERT_EQ(points.size(), reference.size()) << "batch size " << want;
        for (std::size_t i = 0; i < points.size(); ++i)
            ASSERT_TRUE(same_bits(points[i], reference[i])) << "batch size " << want << ", point " << i;
    }
}

// With every array given, points go straight into the arrays and runs of plain shot
// packets are taken in one pass; without the time array every packet goes through
// the queue on its own. Read in step, the two must agree read by read: where a
// read ends (the arrays full, the first point after a frame's end) as well as
// every point. Many shots without echoes and PPS synchronisation put run edges
// where a point is made by the shot before a run, or not at all; packed shots take
// runs as their frames are expanded.
TEST_F(SimulatedScan, ReadsStraightIntoArraysAgreeWithReadsThroughTheQueue)
{
    for (bool packed : {false, true}) {
        auto config = small_scan();
        config.dropout = 0.3;
        config.pps = tervox_sim::pps_reference::time_of_week;
        config.packed = packed;
        const auto scan = simulate(dir, "scan.qvs", config);
        for (int sync_to_pps : {0, 1})
            for (std::uint32_t want : {1u, 2u, 3u, 64u, 1000u})
                expect_reads_agree_with_and_without_times(scan.path, sync_to_pps, want,
                                                          std::string(packed ? "packed" : "plain") + ", sync " +
                                                              std::to_string(sync_to_pps));
    }
    // The job stream's batches end where the stream goes on to another job, and
    // follow it before their first point.
    for (bool packed : {false, true}) {
        auto config = small_scan();
        config.dropout = 0.3;
        config.packed = packed;
        config.jobs = 3;
        config.chunk_size = 600;
        const auto scan = simulate(dir, "jobs.qvs", config);
        for (std::uint32_t want : {1u, 2u, 3u, 7u, 64u, 1000u})
            expect_reads_agree_with_and_without_times(scan.path, 0, want,
                                                      std::string(packed ? "packed" : "plain") + ", 3 jobs", true);
    }
}

TEST_F(SimulatedScan, PackedAndPlainFormsGiveTheSamePoints)
{
    for (auto shots : {tervox_sim::shot_kind::laser_shot_2angles, tervox_sim::shot_kind::laser_shot_2angles_rad}) {
        auto config = small_scan();
        config.shots = shots;
        const auto plain = simulate(dir, "plain.qvs", config);
        // Only the packing changes between the two simulations. Seed and scene stay the same, so a
        // difference in the points can only come from how the packets are coded.
        config.packed = true;
        const auto packed = simulate(dir, "packed.qvs", config);
        const auto a = concatenated(read_file(plain.path, 4096));
        // The batch size differs from that of the plain file, which shows that neither packing nor
        // batching affects the points.
        const auto b = concatenated(read_file(packed.path, 333));
        // The plain points are checked against the truth and the packed ones against the plain
        // points. That covers both forms, and the second comparison is exact.
        expect_matches_truth(a, plain.truth);
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) ASSERT_TRUE(same_bits(a[i], b[i])) << "point " << i;
    }
}

TEST_F(SimulatedScan, EchoKindsCarryTheirAttributes)
{
    for (auto kind : {tervox_sim::echo_kind::laser_echo, tervox_sim::echo_kind::laser_echo_qual,
                      tervox_sim::echo_kind::laser_echo_sw}) {
        auto config = small_scan();
        config.frames = 1;
        config.echoes = kind;
        // The truth comes from the same configuration as the file, so it already holds what each
        // echo kind should deliver and one comparison serves all three.
        const auto scan = simulate(dir, "kind.qvs", config);
        expect_matches_truth(concatenated(read_file(scan.path, 500)), scan.truth);
    }
}

TEST_F(SimulatedScan, JobStreamGivesEachJobItsOwnPoints)
{
    for (unsigned jobs : {2u, 3u}) {
        auto config = small_scan();
        config.frames = 2;
        config.jobs = jobs;
        config.chunk_size = 1000;
        // The simulator is kept here instead of going through simulate(), because its job names
        // and the truth of each job are needed after the file has been read.
        tervox_sim::scanner_simulator sim(config);
        std::string bytes;
        tervox_sim::string_sink sink(bytes);
        sim.run(sink);
        const std::string path = dir.file("jobs.qvs");
        tervox_test::write_file(path, bytes);

        // Without names (jobs numbered in order of announcement), and with the names reversed.
        for (bool reversed : {false, true}) {
            std::vector<std::string> names;
            for (unsigned j = 0; j < jobs; ++j) names.push_back(sim.job_name(j));
            if (reversed) std::reverse(names.begin(), names.end());
            // The pointers refer to the strings in names. They are collected after the reversal,
            // and names must stay unchanged until the open call has used them.
            std::vector<const char*> name_pointers;
            for (const auto& n : names) name_pointers.push_back(n.c_str());
            qvsstream_handle h = nullptr;
            // A count of 0 with a null list asks for all jobs, numbered as announced. The reversed
            // list names the same jobs but gives the numbers in the opposite order.
            ASSERT_EQ(tervox_qvsstream_open(path.c_str(), 0, reversed ? static_cast<std::uint16_t>(jobs) : 0,
                                            reversed ? name_pointers.data() : nullptr, &h),
                      0)
                << last_error();
            std::map<std::uint16_t, std::vector<point>> by_job;
            std::vector<float> xyz(3 * 800);
            std::vector<point_attributes> attributes(800);
            std::vector<std::uint64_t> times(800);
            for (;;) {
                std::uint32_t got = 0;
                std::int32_t eof = 0;
                std::uint16_t job = 0;
                ASSERT_EQ(tervox_qvsstream_read(h, 800, xyz.data(), attributes.data(), times.data(), &got, &eof, &job),
                          0)
                    << last_error();
                if (got == 0) break;
                for (std::uint32_t i = 0; i < got; ++i)
                    by_job[job].push_back({xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2], attributes[i], times[i]});
            }
            for (unsigned j = 0; j < jobs; ++j) {
                // Turns the simulator's index into the stream's job number. With three jobs and
                // reversed names, jobs 0, 1 and 2 are found under 2, 1 and 0.
                const auto number = static_cast<std::uint16_t>(reversed ? jobs - 1 - j : j);
                const char* name = nullptr;
                ASSERT_EQ(tervox_qvsstream_get_jobname(h, number, &name), 0);
                EXPECT_EQ(std::string(name), sim.job_name(j));
                // The job stream's flags leave bit 4 out; the simulated echoes have none.
                expect_matches_truth(by_job[number], sim.truth(j));
            }
            tervox_qvsstream_close(h);
        }
    }
}
