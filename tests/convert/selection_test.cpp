// Which points a conversion takes: frame ranges, batch sizes, one job of several,
// PPS-synchronised time.

#include "convert_process.h"
#include "point_files.h"
#include "simulated_scans.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace convert_test;

namespace {

// The header text is dropped, but it must be there: parse_csv throws on an empty file, so an empty
// result means a file with a header and no points.
std::vector<csv_point> read_csv(const std::string& path)
{
    std::string header;
    return parse_csv(tervox_test::read_file(path), header);
}

class ConvertSelection : public ::testing::Test {
protected:
    // The fixture is built anew for each test, so tests can reuse file names without seeing each
    // other's output.
    tervox_test::temp_dir dir_;
};

} // namespace

// Converts one scan of four frames, numbered 0 to 3, with several --frames values and compares the
// output with the truth points whose frame lies in the range, both ends included.
TEST_F(ConvertSelection, FramesCountEndOfFrameIndicationsFromZero)
{
    const auto sim = write_scan(enclosed_scan(), dir_.file("scan.qvs"));
    const auto& truth = sim->truth();
    struct range_case {
        const char* option;
        std::uint64_t first, last;
    };
    // The later cases probe the edges: a single number is a range of one frame, "3-1000" runs past
    // the end and gives just frame 3, and "4-9" lies wholly past it, which must still succeed with
    // an empty point list.
    const range_case cases[] = {
        {"0-3", 0, 3}, {"0-0", 0, 0}, {"1-2", 1, 2}, {"2", 2, 2}, {"3-1000", 3, 1000}, {"4-9", 4, 9},
    };
    for (const range_case& c : cases) {
        SCOPED_TRACE(c.option);
        const std::string output = dir_.file(std::string("frames-") + c.option + ".csv");
        const auto r = run_convert({"--quiet", "--frames", c.option, dir_.file("scan.qvs"), output});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // Holds indices into the truth rather than copies, so a failing point can be compared with
        // its own truth entry in scan order.
        std::vector<std::size_t> expected;
        for (std::size_t i = 0; i < truth.size(); ++i) {
            const std::uint64_t frame = truth[i].frame;
            if (frame >= c.first && frame <= c.last) expected.push_back(i);
        }
        const auto points = read_csv(output);
        // Has to be an ASSERT: the loop below indexes `expected` by the position in `points`.
        ASSERT_EQ(points.size(), expected.size());
        for (std::size_t k = 0; k < points.size(); ++k) {
            const std::size_t i = expected[k];
            ASSERT_TRUE(matches_truth(points[k], truth[i])) << "point " << k;
            ASSERT_EQ(points[k].frame, truth[i].frame) << "point " << k;
        }
    }
}

// A frame's last shot is completed by its line_stop packet, so the frame_stop after
// it completes nothing and the library hands out the next frame's first points with
// the indication. Every point is in the frame the simulator scanned it in, at every
// boundary, whatever the batch size; scans with several echoes a shot, shots without
// any, and packed shots.
TEST_F(ConvertSelection, EveryPointIsInItsFrameAtEveryBoundary)
{
    tervox_sim::scanner_config packed = room_scan();
    packed.packed = true;
    const std::pair<const char*, tervox_sim::scanner_config> scans[] = {
        {"room", room_scan()}, {"enclosed", enclosed_scan()}, {"packed", packed}};
    for (const auto& [name, config] : scans) {
        const auto sim = write_scan(config, dir_.file("scan.qvs"));
        const auto& truth = sim->truth();
        // The last truth point must lie in the last frame, otherwise the final frame boundary
        // would go untested.
        ASSERT_EQ(truth.back().frame + 1, config.frames);
        // The sizes make batches end at different places relative to the frame boundaries, from a
        // batch for each point to batches of thousands.
        for (const char* batch : {"1", "2", "7", "10000"}) {
            SCOPED_TRACE(std::string(name) + ", --batch " + batch);
            // Both files are overwritten on each round, so the checks must finish before the next
            // conversion starts.
            const auto r = run_convert({"--quiet", "--batch", batch, dir_.file("scan.qvs"), dir_.file("frames.csv")});
            ASSERT_EQ(r.exit_code, 0) << r.err;
            const auto points = read_csv(dir_.file("frames.csv"));
            ASSERT_EQ(points.size(), truth.size());
            for (std::size_t i = 0; i < points.size(); ++i) {
                ASSERT_TRUE(matches_truth(points[i], truth[i])) << "point " << i;
                ASSERT_EQ(points[i].frame, truth[i].frame) << "point " << i;
            }
        }
    }
}

// Compares whole files byte for byte, so formatting and order count as well as values. The
// reference run uses the default batch size and no frame range.
TEST_F(ConvertSelection, BatchSizeChangesNothingInTheOutput)
{
    write_scan(enclosed_scan(), dir_.file("scan.qvs"));
    const auto whole = run_convert({"--quiet", dir_.file("scan.qvs"), dir_.file("default.csv")});
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    const std::string expected = tervox_test::read_file(dir_.file("default.csv"));
    // The scan has 4 x 12 x 60 = 2880 shots with one echo each, so the largest batch size exceeds
    // the whole scan.
    for (const char* batch : {"1", "7", "10000000"}) {
        SCOPED_TRACE(batch);
        // "0-3" covers all four frames, so the range selection is active but must leave the output
        // unchanged.
        const auto r = run_convert(
            {"--quiet", "--batch", batch, "--frames", "0-3", dir_.file("scan.qvs"), dir_.file("batch.csv")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(tervox_test::read_file(dir_.file("batch.csv")), expected);
    }
}

// Writes two jobs into one stream and extracts each by name. The point count in the summary, the
// coordinates and the attributes must all be those of the chosen job.
TEST_F(ConvertSelection, JobTakesOneJobOfAMultiplexedStream)
{
    tervox_sim::scanner_config c = room_scan();
    c.jobs = 2;
    c.frames = 2;
    c.chunk_size = 700;
    const auto sim = write_scan(c, dir_.file("jobs.qvs"));
    for (unsigned job : {1u, 0u}) {
        SCOPED_TRACE(job);
        const std::string output = dir_.file("job.csv");
        // Runs without --quiet because the summary on standard output is checked next.
        const auto r = run_convert({"--job", sim->job_name(job), dir_.file("jobs.qvs"), output});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // The newline in the searched text ends the number; without it a count of 12 would also be
        // found in 123.
        EXPECT_NE(r.out.find("points:       " + std::to_string(sim->truth(job).size()) + "\n"), std::string::npos)
            << r.out;
        const auto points = read_csv(output);
        ASSERT_EQ(points.size(), sim->truth(job).size());
        for (std::size_t i = 0; i < points.size(); ++i)
            ASSERT_TRUE(matches_truth(points[i], sim->truth(job)[i])) << "point " << i;
        // Two frames counted from zero make 1 the last frame number.
        EXPECT_EQ(points.back().frame, 1u);
    }
    // The jobs stand at different places, so a mix-up shows in the coordinates.
    ASSERT_NE(sim->truth(0).front().x, sim->truth(1).front().x);
}

TEST_F(ConvertSelection, PpsGivesReferenceTimesAndTheirFlags)
{
    // Slow enough that pulses, one a second, pass during the scan.
    tervox_sim::scanner_config c = enclosed_scan();
    c.pps = tervox_sim::pps_reference::time_of_day;
    // 2880 shots at 1000 a second take about 2.9 seconds, long enough for more than one pulse.
    c.shot_rate_hz = 1000;
    const auto sim = write_scan(c, dir_.file("pps.qvs"));
    const auto& truth = sim->truth();
    const auto r = run_convert({"--quiet", "--pps", dir_.file("pps.qvs"), dir_.file("pps.csv")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Points were found, so the warning expected in the test without pulses must not appear.
    EXPECT_EQ(r.err, "");
    const auto points = read_csv(dir_.file("pps.csv"));
    // Points come only once the reference is known; each is the next truth point at its place.
    std::size_t referenced = 0, t = 0;
    // A NaN reference time marks a truth point scanned while the reference was still unknown; the
    // others are counted.
    for (const auto& p : truth) referenced += !std::isnan(p.reference_seconds);
    // Frames repeat the same beams, so the walk starts where the reference is known.
    while (t < truth.size() && std::isnan(truth[t].reference_seconds)) ++t;
    // Keeps the test meaningful: with hardly any referenced points the loop below would check next
    // to nothing.
    ASSERT_GT(referenced, truth.size() / 3);
    EXPECT_LE(points.size(), referenced);
    // At most two referenced points may be missing from the output. Adding 2 on the left avoids
    // subtracting from an unsigned count, which would wrap below zero.
    EXPECT_GE(points.size() + 2, referenced);
    // Both indices move forward together and t never goes back, so the output must follow the
    // order of the truth. Truth points without a counterpart are passed over by the inner loop.
    for (std::size_t i = 0; i < points.size(); ++i, ++t) {
        const csv_point& p = points[i];
        while (t < truth.size() && (std::abs(p.x - truth[t].x) > 1e-4 || std::abs(p.y - truth[t].y) > 1e-4 ||
                                    std::abs(p.z - truth[t].z) > 1e-4))
            ++t;
        ASSERT_LT(t, truth.size()) << "point " << i << " is not in the truth";
        // Comparing with the full mask requires both bits; a test for non-zero would accept either
        // one alone.
        ASSERT_EQ(p.flags & 0xc0u, 0xc0u) << "point " << i;
        // Within a time counter tick of the reference clock.
        ASSERT_NEAR(static_cast<double>(p.time_ns), truth[t].reference_seconds * 1e9, 2e3) << "point " << i;
    }

    // Converts the same stream without --pps: now every truth point must come out, with the
    // scanner's own time and the flags of the truth.
    const auto plain = run_convert({"--quiet", dir_.file("pps.qvs"), dir_.file("plain.csv")});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    const auto unsynchronised = read_csv(dir_.file("plain.csv"));
    ASSERT_EQ(unsynchronised.size(), truth.size());
    for (std::size_t i = 0; i < truth.size(); ++i)
        ASSERT_TRUE(matches_truth(unsynchronised[i], truth[i])) << "point " << i;
}

TEST_F(ConvertSelection, PpsOnAStreamWithoutPulsesWarnsThatItGaveNoPoints)
{
    write_scan(enclosed_scan(), dir_.file("scan.qvs"));
    const auto r = run_convert({"--quiet", "--pps", dir_.file("scan.qvs"), dir_.file("pps.csv")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The message is compared word for word, including the path, so a change to the tool's wording
    // needs the same change here.
    EXPECT_EQ(r.err, "tervox-convert: warning: " + dir_.file("scan.qvs") +
                         ": no point has a PPS-referenced time (the stream holds no PPS pulses, or too few), so --pps "
                         "gave no points; without --pps the points have the scanner's own times\n");
    EXPECT_TRUE(read_csv(dir_.file("pps.csv")).empty());
}
