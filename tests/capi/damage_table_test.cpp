// Damage of every kind at places across plain, packed and multiplexed recordings:
// bytes lost, inserted, flipped, zeroed, set to 0xFF, doubled, or the recording cut.
// Each case is read to its end through the exported functions, reading on after
// every failed read, and held to the rule: the points before the damage are the
// recording's own, damage that moves the bytes off their word grid is reported,
// nothing is made that the recording does not hold, and the points of the packets
// after the damaged stretch come back. The share that comes back is printed per
// recording and kind of damage; bytes lost or inserted are held to 99 %, the rest
// (flips, zeroed or doubled bytes) print how far they are from it.

#include "read_on.h"

#include "simulator/scanner_simulator.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace capi_test;

namespace {

struct recording_kind {
    const char* name;
    bool packed;
    unsigned jobs;
    // Points that damage may cost beyond the packets it touches: the rest of a line
    // for packed shots, whose frames wait for the next line's keys; a chunk of each
    // job in the multiplexed layout.
    std::size_t slack_bytes;
};

const recording_kind recording_kinds[] = {
    {"plain", false, 1, 256},
    {"packed", true, 1, 4096},
    {"multiplexed", false, 2, 3 * 4096},
};

std::string simulated(const recording_kind& kind)
{
    tervox_sim::scanner_config c;
    c.seed = 11;
    c.frames = 2;
    c.lines_per_frame = 40;
    c.shots_per_line = 250;
    c.packed = kind.packed;
    c.jobs = kind.jobs;
    c.record_truth = false;
    tervox_sim::scanner_simulator sim(c);
    std::string bytes;
    tervox_sim::string_sink sink(bytes);
    sim.run(sink);
    return bytes;
}

struct damage_kind {
    const char* name;
    // Bytes of the damage in the recording: what is read from `at` on that the
    // recording does not hold there.
    std::size_t extent;
    // Moves the bytes after it off their word grid: it must be reported.
    bool shifts;
    std::function<std::string(const std::string&, std::size_t at)> apply;
};

std::vector<damage_kind> damage_kinds()
{
    std::vector<damage_kind> kinds;
    for (const std::size_t n : {1, 2, 3}) {
        kinds.push_back({n == 1   ? "1 byte lost"
                         : n == 2 ? "2 bytes lost"
                                  : "3 bytes lost",
                         n, true,
                         [n](const std::string& b, std::size_t at) { return b.substr(0, at) + b.substr(at + n); }});
        kinds.push_back({n == 1   ? "1 byte inserted"
                         : n == 2 ? "2 bytes inserted"
                                  : "3 bytes inserted",
                         n, true, [n](const std::string& b, std::size_t at) {
                             return b.substr(0, at) + std::string(n, '\x5A') + b.substr(at);
                         }});
    }
    kinds.push_back({"bit flipped", 1, false, [](const std::string& b, std::size_t at) {
                         std::string d = b;
                         d[at] = static_cast<char>(d[at] ^ 0x10);
                         return d;
                     }});
    kinds.push_back({"16 bytes zeroed", 16, false, [](const std::string& b, std::size_t at) {
                         std::string d = b;
                         std::memset(d.data() + at, 0, 16);
                         return d;
                     }});
    kinds.push_back({"16 bytes of 0xFF", 16, false, [](const std::string& b, std::size_t at) {
                         std::string d = b;
                         std::memset(d.data() + at, 0xFF, 16);
                         return d;
                     }});
    kinds.push_back({"64 bytes doubled", 64, false,
                     [](const std::string& b, std::size_t at) { return b.substr(0, at + 64) + b.substr(at); }});
    return kinds;
}

std::size_t common_prefix(const std::vector<point>& a, const std::vector<point>& b)
{
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && same_point(a[n], b[n])) ++n;
    return n;
}

// The points of `got` that `reference` does not hold, each of its points taken once.
std::size_t foreign_points(const std::vector<point>& got, const std::vector<point>& reference)
{
    // Every bit of the point, as same_point compares them (and no padding).
    const auto key = [](const point& p) {
        std::string k(reinterpret_cast<const char*>(&p.x), 3 * sizeof(float));
        k.append(reinterpret_cast<const char*>(&p.attributes), sizeof p.attributes);
        k.append(reinterpret_cast<const char*>(&p.time), sizeof p.time);
        return k;
    };
    std::map<std::string, std::size_t> held;
    for (const point& p : reference) ++held[key(p)];
    std::size_t foreign = 0;
    for (const point& p : got) {
        const auto it = held.find(key(p));
        if (it == held.end() || it->second == 0) {
            ++foreign;
        } else {
            --it->second;
        }
    }
    return foreign;
}

std::size_t common_suffix(const std::vector<point>& a, const std::vector<point>& b, std::size_t limit)
{
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && n < limit && same_point(a[a.size() - 1 - n], b[b.size() - 1 - n])) ++n;
    return n;
}

class DamageTable : public ::testing::TestWithParam<recording_kind> {
protected:
    // The points of each job, read through the job stream when there are several.
    read_on_result read(const std::string& bytes)
    {
        tervox_test::write_file(path, bytes);
        read_on_result r;
        if (GetParam().jobs > 1) {
            qvsstream_handle h = nullptr;
            if (tervox_qvsstream_open(path.c_str(), 0, 0, nullptr, &h) != 0) {
                r.failures.push_back(last_error());
                return r;
            }
            r = read_on(job_reader(h), 1000);
            tervox_qvsstream_close(h);
        } else {
            point3dstream_handle h = nullptr;
            if (tervox_point3dstream_open(path.c_str(), 0, &h) != 0) {
                r.failures.push_back(last_error());
                return r;
            }
            r = read_on(point_reader(h), 1000);
            tervox_point3dstream_close(h);
        }
        for (std::uint16_t j = 0; j < GetParam().jobs; ++j) r.by_job[j];
        return r;
    }

    tervox_test::temp_dir dir;
    const std::string path = dir.file("scan.qvs");
};

// Echoes of a shot at the seam go with the shot they are read with.
constexpr std::size_t seam_points = 8;

TEST_P(DamageTable, DamageCostsOnlyWhatItTouchesAndIsReported)
{
    const recording_kind& kind = GetParam();
    const std::string recording = simulated(kind);
    const auto reference = read(recording);
    ASSERT_TRUE(reference.failures.empty()) << reference.failures[0];
    ASSERT_GT(reference.points.size(), 15000u);
    for (const damage_kind& damage : damage_kinds()) {
        SCOPED_TRACE(damage.name);
        std::size_t after_total = 0, recovered_total = 0, made_total = 0;
        int reported = 0, cases = 0;
        for (std::size_t at = 20011; at + 40000 < recording.size(); at += recording.size() / 7 + 13) {
            SCOPED_TRACE(testing::Message() << "at byte " << at);
            const auto r = read(damage.apply(recording, at));
            ++cases;
            reported += !r.failures.empty();
            const auto before = read(recording.substr(0, at));
            const auto upto = read(recording.substr(0, at + damage.extent + kind.slack_bytes));
            for (const auto& [job, points] : reference.by_job) {
                SCOPED_TRACE(testing::Message() << "job " << job);
                const std::vector<point>& got = r.by_job.at(job);
                const std::size_t after = points.size() - upto.by_job.at(job).size();
                const std::size_t prefix = common_prefix(got, points);
                const std::size_t suffix = common_suffix(got, points, got.size() - prefix);
                EXPECT_GE(prefix + seam_points, before.by_job.at(job).size()) << "points before the damage were lost";
                // What holds for bytes lost or inserted; the other cases print their figures.
                const std::size_t made = foreign_points(got, points);
                if (damage.shifts) {
                    EXPECT_LE(made, seam_points) << "points that the recording does not hold";
                }
                made_total += made;
                // The points after the damage that came back, at the head (damage that
                // touched another job) or at the tail.
                const std::size_t head = prefix > points.size() - after ? prefix - (points.size() - after) : 0;
                const std::size_t recovered = std::min(after, head + suffix);
                after_total += after;
                recovered_total += recovered;
                if (std::getenv("TERVOX_DAMAGE_CASES") && recovered + 100 < after)
                    std::printf("  %s at %zu job %u: %zu of %zu after, %zu failures: %s\n", damage.name, at, job,
                                recovered, after, r.failures.size(), r.failures.empty() ? "" : r.failures[0].c_str());
            }
            if (damage.shifts) {
                EXPECT_FALSE(r.failures.empty()) << "the damage was not reported";
                if (kind.jobs == 1) {
                    EXPECT_LE(r.failures.size(), 2u) << r.failures.back();
                }
            }
        }
        const double share = after_total == 0 ? 1.0 : static_cast<double>(recovered_total) / after_total;
        std::printf("%-12s %-18s %d of %d reported, %.4f of the points after the damage recovered, %zu points made "
                    "that the recording does not hold\n",
                    kind.name, damage.name, reported, cases, share, made_total);
        if (damage.shifts) {
            EXPECT_GE(share, 0.99);
        }
        // Packed packets repeated leave a line with shots or echoes over: its end tells,
        // and the next line's keys start afresh.
        if (kind.packed && std::strcmp(damage.name, "64 bytes doubled") == 0) {
            EXPECT_EQ(reported, cases);
            EXPECT_GE(share, 0.99);
        }
    }
}

TEST_P(DamageTable, ACutRecordingGivesItsPointsAndEnds)
{
    const recording_kind& kind = GetParam();
    const std::string recording = simulated(kind);
    const auto reference = read(recording);
    for (std::size_t at = 20013; at < recording.size(); at += recording.size() / 5) {
        SCOPED_TRACE(testing::Message() << "cut at byte " << at);
        const auto r = read(recording.substr(0, at));
        EXPECT_TRUE(r.ended);
        for (const auto& [job, points] : reference.by_job)
            EXPECT_EQ(common_prefix(r.by_job.at(job), points), r.by_job.at(job).size()) << "job " << job;
        EXPECT_LE(r.failures.size(), 1u);
    }
}

// Recordings that are whole are never taken for damaged, however they are read:
// scenes that fill packed frames with start-like bytes among them.
TEST(WholeRecordings, AreNeverTakenForDamaged)
{
    struct shape {
        const char* name;
        bool packed;
        bool radiation;
        unsigned echoes;
        unsigned jobs;
    };
    const shape shapes[] = {{"plain", false, false, 1, 1},           {"packed", true, false, 1, 1},
                            {"packed, 3 echoes", true, false, 3, 1}, {"packed with radiation", true, true, 2, 1},
                            {"plain, 3 echoes", false, false, 3, 1}, {"multiplexed packed", true, false, 1, 2}};
    tervox_test::temp_dir dir;
    const std::string path = dir.file("whole.qvs");
    for (const shape& sh : shapes) {
        SCOPED_TRACE(sh.name);
        tervox_sim::scanner_config c;
        c.frames = 1;
        c.lines_per_frame = 30;
        c.shots_per_line = 1000;
        c.dropout = 0;
        c.max_echoes = sh.echoes;
        c.packed = sh.packed;
        c.jobs = sh.jobs;
        if (sh.radiation) c.shots = tervox_sim::shot_kind::laser_shot_2angles_rad;
        // Spheres about the scanner: every shot meets each of them, the last one opaque.
        auto scene = std::make_shared<tervox_sim::scene>();
        for (unsigned k = 0; k < sh.echoes; ++k) {
            tervox_sim::sphere_surface shell;
            shell.radius = 4.0 + 5.0 * k;
            shell.look.reflectance = 0.4;
            shell.look.transmittance = k + 1 < sh.echoes ? 0.5 : 0.0;
            scene->add(shell);
        }
        c.custom_scene = scene;
        c.record_truth = false;
        tervox_sim::scanner_simulator sim(c);
        std::string bytes;
        tervox_sim::string_sink sink(bytes);
        sim.run(sink);
        tervox_test::write_file(path, bytes);
        for (const std::uint32_t want : {7u, 100000u}) {
            point3dstream_handle h = nullptr;
            ASSERT_EQ(tervox_point3dstream_open(path.c_str(), 0, &h), 0) << last_error();
            const auto r = read_on(point_reader(h), want);
            tervox_point3dstream_close(h);
            EXPECT_TRUE(r.failures.empty()) << "reads of " << want << ": " << r.failures[0];
            EXPECT_EQ(r.points.size(), std::size_t{30000} * sh.echoes * sh.jobs) << "reads of " << want;
        }
    }
}

// Bytes lost, inserted or flipped in the jobs' announcements and in the first chunk,
// which opens a job's substream, cost the packets they touch, not the stream: the open
// succeeds, the damage is reported, and the points come back (a job whose announcement
// was lost is read under a name that says so, its number after the named jobs').
TEST(MultiplexedRecordings, DamageInTheFirstChunksCostsOnlyWhatItTouches)
{
    const recording_kind& kind = recording_kinds[2];
    const std::string recording = simulated(kind);
    tervox_test::temp_dir dir;
    const std::string path = dir.file("scan.qvs");
    const auto read_all = [&](const std::string& bytes) {
        tervox_test::write_file(path, bytes);
        qvsstream_handle h = nullptr;
        read_on_result r;
        EXPECT_EQ(tervox_qvsstream_open(path.c_str(), 0, 0, nullptr, &h), 0) << last_error();
        if (h == nullptr) return r;
        r = read_on(job_reader(h), 1000);
        tervox_qvsstream_close(h);
        return r;
    };
    const std::size_t whole = read_all(recording).points.size();
    // The stream preamble is 16 bytes; the announcements follow, then the first data chunk.
    const std::size_t first_data = recording.find(std::string("\x10\0\0\0", 4), 16) - 4;
    for (const damage_kind& damage : damage_kinds()) {
        if (damage.extent > 3) continue;
        SCOPED_TRACE(damage.name);
        // The announcements, the first chunk's substream preamble, and its packets after
        // the ones that describe the instrument.
        for (const std::size_t at : {std::size_t{16}, std::size_t{18}, std::size_t{24}, first_data - 27, first_data - 4,
                                     first_data + 6, first_data + 2000, first_data + 3000}) {
            SCOPED_TRACE(testing::Message() << "at byte " << at);
            const auto r = read_all(damage.apply(recording, at));
            EXPECT_TRUE(r.ended);
            if (damage.shifts) {
                EXPECT_FALSE(r.failures.empty()) << "the damage was not reported";
            }
            EXPECT_LE(r.failures.size(), 4u);
            EXPECT_GE(r.points.size() + 20, whole);
            EXPECT_LE(r.points.size(), whole);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Recordings, DamageTable, ::testing::ValuesIn(recording_kinds),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

} // namespace
