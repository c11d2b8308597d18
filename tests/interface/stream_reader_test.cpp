// The stream reader's frame ends inside a batch: every point falls in the frame
// that reads of one point give it (the first point of the read that reports a frame
// end begins the next frame), whatever the batch size, for the point stream and the
// job stream; the job stream's batches keep the order of the points of such reads.

#include "interface/stream_reader.h"

#include "simulator/scanner_simulator.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using tessel::stream_reader;
using opener = std::function<std::unique_ptr<stream_reader>()>;

struct tagged_point {
    float xyz[3];
    point_attributes attributes;
    std::uint64_t time;
    std::uint16_t job;
    std::uint64_t frame; // of its job, counted from 0

    // Bit for bit: NaN attributes equal themselves.
    bool operator==(const tagged_point& o) const
    {
        const auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
        for (int k = 0; k < 3; ++k)
            if (bits(xyz[k]) != bits(o.xyz[k])) return false;
        const point_attributes& a = attributes;
        const point_attributes& b = o.attributes;
        return bits(a.amplitude) == bits(b.amplitude) && bits(a.reflectance) == bits(b.reflectance) &&
               a.deviation == b.deviation && a.flags == b.flags && bits(a.temperature) == bits(b.temperature) &&
               time == o.time && job == o.job && frame == o.frame;
    }
};

// With split, each batch's frame end falls at frame_end_at; without, before its first point.
std::vector<tagged_point> read_all(const opener& open, std::uint32_t want, bool split)
{
    auto reader = open();
    std::vector<float> xyz(3 * std::size_t{want});
    std::vector<point_attributes> attributes(want);
    std::vector<std::uint64_t> times(want);
    std::vector<tagged_point> points;
    std::vector<std::uint64_t> frames;
    for (;;) {
        const tessel::reader_batch b = reader->read(want, xyz.data(), attributes.data(), times.data());
        if (b.count == 0) break;
        if (frames.size() <= b.job) frames.resize(b.job + 1u, 0);
        const std::uint32_t end = !b.end_of_frame ? b.count + 1 : split ? b.frame_end_at : 0;
        for (std::uint32_t i = 0; i < b.count; ++i) {
            if (i == end) ++frames[b.job];
            tagged_point p{{xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]}, attributes[i], times[i], b.job, frames[b.job]};
            points.push_back(p);
        }
        if (end == b.count) ++frames[b.job];
    }
    return points;
}

void expect_frames_as_read_one_by_one(const opener& open, const std::string& what)
{
    const auto expected = read_all(open, 1, false);
    ASSERT_GT(expected.size(), 0u) << what;
    ASSERT_GT(expected.back().frame, 0u) << what << ": the stream ends no frame";
    for (std::uint32_t want : {1u, 2u, 3u, 64u, 1000u, 100000u}) {
        const auto got = read_all(open, want, true);
        ASSERT_EQ(got.size(), expected.size()) << what << ", batches of " << want;
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_TRUE(got[i] == expected[i]) << what << ", batches of " << want << ": point " << i << " (frame "
                                               << got[i].frame << ", expected " << expected[i].frame << ")";
    }
}

std::string simulate(const tervox_test::temp_dir& dir, const std::string& name, const tervox_sim::scanner_config& c)
{
    tervox_sim::scanner_simulator sim(c);
    std::string bytes;
    tervox_sim::string_sink sink(bytes);
    sim.run(sink);
    const std::string path = dir.file(name);
    tervox_test::write_file(path, bytes);
    return path;
}

tervox_sim::scanner_config small_scan()
{
    tervox_sim::scanner_config c;
    c.seed = 11;
    c.frames = 4;
    c.lines_per_frame = 6;
    c.shots_per_line = 120;
    c.dropout = 0.3;
    return c;
}

} // namespace

// The hand-made streams end a frame with a frame_stop that completes the frame's
// last shot, so the end lies between points that one packet made.
TEST(StreamReader, FrameEndsInsideBatchesOfHandMadeStreams)
{
    for (const char* name : {"scan_points.qvs", "packed_points.qvs"}) {
        const std::string path = std::string(TERVOX_FIXTURE_DIR) + "/" + name;
        expect_frames_as_read_one_by_one([&] { return stream_reader::open_points(path, false); }, name);
    }
}

TEST(StreamReader, FrameEndsInsideBatchesOfSimulatedScans)
{
    tervox_test::temp_dir dir;
    for (bool packed : {false, true}) {
        auto c = small_scan();
        c.packed = packed;
        const std::string path = simulate(dir, "scan.qvs", c);
        expect_frames_as_read_one_by_one([&] { return stream_reader::open_points(path, false); },
                                         packed ? "packed" : "plain");
    }
    for (bool packed : {false, true}) {
        auto c = small_scan();
        c.packed = packed;
        c.jobs = 3;
        c.chunk_size = 700;
        const std::string path = simulate(dir, "jobs.qvs", c);
        const std::string what = std::string("3 jobs, ") + (packed ? "packed" : "plain");
        expect_frames_as_read_one_by_one([&] { return stream_reader::open_jobs(path, false, {}); },
                                         what + ", every job");
        expect_frames_as_read_one_by_one([&] { return stream_reader::open_jobs(path, false, {"scan2"}); },
                                         what + ", one job");
    }
}
