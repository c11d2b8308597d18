// A simulated recording whose time counter wraps, with one shot's counter damaged,
// and with shot packets sent twice or out of order (as doubled or late datagrams
// bring them): only the shots concerned are placed elsewhere, every other point is
// the recording's own, and reads straight into the arrays and through the queue agree.

#include "capi_helpers.h"

#include "simulator/scanner_simulator.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

using namespace capi_test;

namespace {

constexpr std::uint32_t counter_modulus = 4294967295u;

// The points of a stream file; without the xyz array the points go through the queue.
std::vector<point> points_of(const std::string& path, bool straight_into_arrays)
{
    point3dstream_handle h = nullptr;
    EXPECT_EQ(tervox_point3dstream_open(path.c_str(), 0, &h), 0) << last_error();
    constexpr std::uint32_t want = 1000;
    std::vector<float> xyz(3 * want);
    std::vector<point_attributes> attributes(want);
    std::vector<std::uint64_t> times(want);
    std::vector<point> points;
    for (;;) {
        std::uint32_t got = 0;
        std::int32_t end_of_frame = 0;
        const int status = tervox_point3dstream_read(h, want, straight_into_arrays ? xyz.data() : nullptr,
                                                     attributes.data(), times.data(), &got, &end_of_frame);
        EXPECT_EQ(status, 0) << last_error();
        if (status != 0 || (got == 0 && end_of_frame == 0)) break;
        for (std::uint32_t i = 0; i < got; ++i)
            points.push_back({xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2], attributes[i], times[i]});
    }
    tervox_point3dstream_close(h);
    return points;
}

class DamagedTimeCounter : public ::testing::Test {
protected:
    void SetUp() override
    {
        tervox_sim::scanner_config c;
        c.seed = 3;
        c.frames = 2;
        c.lines_per_frame = 10;
        c.shots_per_line = 200;
        c.record_shots = true;
        // The counter wraps in the seventh line, before shot 1372.
        c.time_counter_start = counter_modulus - 60000;
        tervox_sim::scanner_simulator sim(c);
        tervox_sim::string_sink sink(recording);
        sim.run(sink);
        shots = sim.shots();
        truth = sim.truth();
        ASSERT_GT(shots.front().systime, shots.back().systime) << "the counter does not wrap";

        // Where each shot's packet starts: its start word, before the counter (escaped
        // where it looks like a start word) and the angle counts, and so the bytes of
        // the shot and its echoes up to the next shot.
        std::size_t from = 0;
        for (const auto& s : shots) {
            std::vector<std::uint32_t> words{s.systime, s.line_count, s.frame_count};
            if (s.systime >= 0xFFFFFF00u) words = {0xFFFFFF00u, ~s.systime, s.line_count, s.frame_count};
            const std::size_t at =
                recording.find(std::string(reinterpret_cast<const char*>(words.data()), 4 * words.size()), from);
            ASSERT_NE(at, std::string::npos) << "shot " << shot_start.size();
            shot_start.push_back(at - 4);
            from = at;
        }
        // The points of each shot, in the order in which the recording gives them.
        reference = read(recording);
        ASSERT_EQ(reference.size(), truth.size());
        for (std::size_t i = 0; i < truth.size(); ++i) {
            // The time goes on over the wrap.
            ASSERT_NEAR(static_cast<double>(reference[i].time), truth[i].time_seconds * 1e9, 2.0) << "point " << i;
            if (truth[i].shot >= points_of_shot.size()) points_of_shot.resize(truth[i].shot + 1);
            points_of_shot[truth[i].shot].push_back(reference[i]);
        }
    }

    // The points of a stream, read straight into the arrays, which the reads
    // through the queue must match.
    std::vector<point> read(const std::string& bytes)
    {
        tervox_test::write_file(path, bytes);
        const auto straight = points_of(path, true);
        const auto queued = points_of(path, false);
        EXPECT_EQ(straight.size(), queued.size());
        for (std::size_t i = 0; i < straight.size() && i < queued.size(); ++i) {
            EXPECT_EQ(std::memcmp(&straight[i].attributes, &queued[i].attributes, sizeof(point_attributes)), 0)
                << "point " << i;
            EXPECT_EQ(straight[i].time, queued[i].time) << "point " << i;
        }
        return straight;
    }

    // Shots [first, end] of one line: no line or frame ends between them.
    static void expect_shots_in_one_line(const tervox_sim::truth_shot& first, const tervox_sim::truth_shot& end)
    {
        EXPECT_EQ(first.line, end.line);
        EXPECT_EQ(first.frame, end.frame);
    }

    // The recording with the packets of shots [first, end) replaced by those of the
    // shots listed, and the points that it holds in that order.
    std::pair<std::string, std::vector<point>> with_shots(std::size_t first, std::size_t end,
                                                          const std::vector<std::size_t>& order)
    {
        std::string bytes = recording.substr(0, shot_start[first]);
        for (std::size_t s : order) bytes += recording.substr(shot_start[s], shot_start[s + 1] - shot_start[s]);
        bytes += recording.substr(shot_start[end]);
        std::vector<point> points;
        const auto append = [&](std::size_t from, std::size_t to) {
            for (std::size_t s = from; s < to; ++s)
                points.insert(points.end(), points_of_shot[s].begin(), points_of_shot[s].end());
        };
        append(0, first);
        for (std::size_t s : order) append(s, s + 1);
        append(end, points_of_shot.size());
        return {bytes, points};
    }

    tervox_test::temp_dir dir;
    const std::string path = dir.file("scan.qvs");
    std::string recording;
    std::vector<tervox_sim::truth_shot> shots;
    std::vector<tervox_sim::truth_point> truth;
    std::vector<std::size_t> shot_start;
    std::vector<point> reference;
    std::vector<std::vector<point>> points_of_shot;
};

} // namespace

// A byte of a counter flipped, or replaced: down in shots before the wrap (whose
// counters are near the top of the range), up in shots after it, and by half the
// range with the top bit. The shot keeps its points, at another time.
TEST_F(DamagedTimeCounter, ADamagedCounterMisplacesOnlyItsShot)
{
    struct damage {
        std::size_t shot;
        unsigned byte;
        std::uint8_t flip; // the bits of the byte that change
    };
    const damage damages[] = {
        {1003, 3, 0xff}, {1003, 3, 0x80}, {1003, 3, 0x40}, {1003, 3, 0x01}, {1003, 2, 0xff}, {1003, 1, 0x80},
        {2503, 3, 0xff}, {2503, 3, 0x80}, {2503, 3, 0x40}, {2503, 3, 0x01}, {2503, 2, 0x10}, {2503, 0, 0xff},
    };
    for (const damage& d : damages) {
        SCOPED_TRACE(testing::Message() << "shot " << d.shot << ", byte " << d.byte << " ^ " << unsigned{d.flip});
        ASSERT_FALSE(points_of_shot[d.shot].empty());
        std::string damaged = recording;
        damaged[shot_start[d.shot] + 4 + d.byte] ^= static_cast<char>(d.flip);
        const auto points = read(damaged);
        ASSERT_EQ(points.size(), reference.size());
        std::size_t misplaced = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (truth[i].shot != d.shot) {
                ASSERT_TRUE(same_point(points[i], reference[i])) << "point " << i << " of shot " << truth[i].shot;
                continue;
            }
            point moved = points[i];
            EXPECT_NE(moved.time, reference[i].time);
            moved.time = reference[i].time;
            EXPECT_TRUE(same_point(moved, reference[i])) << "point " << i;
            ++misplaced;
        }
        EXPECT_EQ(misplaced, points_of_shot[d.shot].size());
    }
}

// Shots sent again after later ones, or swapped: each has the points and the time of
// its own packets, and every other shot keeps its own. Shot 1372 is the first after
// the wrap.
TEST_F(DamagedTimeCounter, ShotsSentTwiceOrOutOfOrderCostOnlyThemselves)
{
    ASSERT_GT(shots[1371].systime, shots[1372].systime) << "the wrap moved";
    struct edit {
        const char* what;
        std::size_t first, end;
        std::vector<std::size_t> order;
    };
    const edit edits[] = {
        {"a shot sent twice", 1003, 1005, {1003, 1004, 1003}},
        {"ten shots sent again twenty shots later", 1010, 1040, {}},
        {"two shots swapped", 2503, 2505, {2504, 2503}},
        {"shots from before the wrap sent again after it",
         1368,
         1376,
         {1368, 1369, 1370, 1371, 1372, 1373, 1370, 1371, 1374, 1375}},
        {"a shot from after the wrap before the ones before it", 1370, 1373, {1372, 1370, 1371}},
    };
    for (edit e : edits) {
        SCOPED_TRACE(e.what);
        if (e.order.empty()) {
            for (std::size_t s = e.first; s < e.end; ++s) e.order.push_back(s);
            for (std::size_t s = e.first; s < e.first + 10; ++s) e.order.push_back(s);
        }
        expect_shots_in_one_line(shots[e.first], shots[e.end]);
        const auto [bytes, expected] = with_shots(e.first, e.end, e.order);
        const auto points = read(bytes);
        ASSERT_EQ(points.size(), expected.size());
        for (std::size_t i = 0; i < points.size(); ++i)
            ASSERT_TRUE(same_point(points[i], expected[i])) << "point " << i;
    }
}
