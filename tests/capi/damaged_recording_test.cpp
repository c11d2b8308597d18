// Simulated recordings with bytes lost or inserted. The damage is noticed when the
// packet in which it falls grows past the longest packet there can be: the read
// fails within one longest packet of it, and reading on recovers every packet that
// starts after that. Where the shifted words hold start-like words, they are cut into
// packets first, and the failure comes later (or never, when they keep coming).

#include "read_on.h"

#include "simulator/scanner_simulator.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

using namespace capi_test;

namespace {

// An escaped word takes two words of the stream: the longest packet takes up to this many bytes.
constexpr std::size_t longest_packet_bytes = 2 * 4 * 0xFFFE;
// The echoes of a shot whose packet was lost go to the shot before it: at most
// one shot's echoes at the seam are points that the recording does not hold.
constexpr std::size_t seam_points = 4;

bool same_point(const point& a, const point& b)
{
    const auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
    return bits(a.x) == bits(b.x) && bits(a.y) == bits(b.y) && bits(a.z) == bits(b.z) &&
           std::memcmp(&a.attributes, &b.attributes, sizeof(point_attributes)) == 0 && a.time == b.time;
}

std::string simulated_recording()
{
    tervox_sim::scanner_config c;
    c.seed = 11;
    c.frames = 3;
    c.lines_per_frame = 60;
    c.shots_per_line = 300;
    c.record_truth = false;
    tervox_sim::scanner_simulator sim(c);
    std::string bytes;
    tervox_sim::string_sink sink(bytes);
    sim.run(sink);
    return bytes;
}

read_on_result read_points_of(const std::string& path)
{
    point3dstream_handle h = nullptr;
    EXPECT_EQ(tervox_point3dstream_open(path.c_str(), 0, &h), 0) << last_error();
    auto r = read_on(point_reader(h), 1000);
    tervox_point3dstream_close(h);
    return r;
}

// The byte position that a read failure names (the number after the last " at ").
std::size_t failure_position(const std::string& message)
{
    const auto at = message.rfind(" at ");
    return at == std::string::npos ? 0 : std::stoull(message.substr(at + 4));
}

class DamagedRecording : public ::testing::Test {
protected:
    // The points of the recording cut after `length` bytes: those of the packets before the cut.
    std::size_t points_before(std::size_t length)
    {
        tervox_test::write_file(path, recording.substr(0, length));
        return read_points_of(path).points.size();
    }

    tervox_test::temp_dir dir;
    const std::string path = dir.file("scan.qvs");
    const std::string recording = simulated_recording();
};

} // namespace

TEST_F(DamagedRecording, ANoticedDamageFailsNearItAndTheRestIsRecovered)
{
    tervox_test::write_file(path, recording);
    const auto reference = read_points_of(path).points;
    ASSERT_GT(recording.size(), 2 * longest_packet_bytes);
    int noticed = 0, near = 0, cases = 0;
    for (std::size_t at = 40000; at + longest_packet_bytes < recording.size(); at += 150001) {
        const std::size_t before = points_before(at);
        for (const int change : {-3, -2, -1, 1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << change << " bytes at " << at);
            std::string damaged = recording;
            if (change < 0)
                damaged.erase(at, static_cast<std::size_t>(-change));
            else
                damaged.insert(at, static_cast<std::size_t>(change), '\x5A');
            tervox_test::write_file(path, damaged);
            const auto r = read_points_of(path);
            ++cases;

            std::size_t prefix = 0;
            while (prefix < r.points.size() && prefix < reference.size() &&
                   same_point(r.points[prefix], reference[prefix]))
                ++prefix;
            EXPECT_GE(prefix + seam_points, before) << "points before the damage were lost";
            if (r.failures.empty()) continue; // start-like bytes cut the shifted words into packets

            ++noticed;
            ASSERT_EQ(r.failures.size(), 1u) << r.failures[1];
            const std::size_t failed_at = failure_position(r.failures[0]);
            EXPECT_GE(failed_at, at);
            near += failed_at <= at + longest_packet_bytes;
            const std::size_t after = reference.size() - points_before(failed_at + 4);
            std::size_t suffix = 0;
            while (suffix < r.points.size() - prefix && suffix < reference.size() - prefix &&
                   same_point(r.points[r.points.size() - 1 - suffix], reference[reference.size() - 1 - suffix]))
                ++suffix;
            EXPECT_GE(suffix + seam_points, after) << "points after the damaged stretch were lost";
            EXPECT_LE(r.points.size(), prefix + suffix + seam_points) << "points that the recording does not hold";
        }
    }
    EXPECT_GE(2 * noticed, cases) << "the packet bound noticed too few of the damages";
    EXPECT_GE(2 * near, noticed) << "too few were noticed within one longest packet";
}

// A recording cut anywhere in its last packets gives a prefix of its points, and
// never fewer as the cut moves later: a packet that the cut leaves without its
// fields (a start word alone) is not taken for one whose fields are 0.
TEST(CutRecording, EveryCutGivesAPrefixOfThePoints)
{
    for (const auto shots :
         {tervox_sim::shot_kind::laser_shot_2angles, tervox_sim::shot_kind::laser_shot_2angles_rad}) {
        tervox_sim::scanner_config c;
        c.seed = 5;
        c.frames = 1;
        c.lines_per_frame = 3;
        c.shots_per_line = 40;
        c.shots = shots;
        c.record_truth = false;
        tervox_sim::scanner_simulator sim(c);
        std::string bytes;
        tervox_sim::string_sink sink(bytes);
        sim.run(sink);

        tervox_test::temp_dir dir;
        const std::string path = dir.file("cut.qvs");
        tervox_test::write_file(path, bytes);
        const auto whole = read_points_of(path).points;
        std::size_t previous = 0;
        for (std::size_t length = bytes.size() - 600; length <= bytes.size(); ++length) {
            SCOPED_TRACE(testing::Message() << "cut after " << length << " of " << bytes.size() << " bytes");
            tervox_test::write_file(path, bytes.substr(0, length));
            const auto cut = read_points_of(path).points;
            ASSERT_LE(cut.size(), whole.size());
            for (std::size_t i = 0; i < cut.size(); ++i) ASSERT_TRUE(same_point(cut[i], whole[i])) << "point " << i;
            EXPECT_GE(cut.size(), previous);
            previous = cut.size();
        }
        EXPECT_EQ(previous, whole.size());
    }
}
