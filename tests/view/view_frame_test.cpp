// A frame's message: the layout that the page reads, pinned byte by byte, and the
// thinning of a frame to its budget, which must keep points spread evenly over the
// whole frame however its points came in batches.

#include "view_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace tervox_view;

namespace {

// Copies the bytes out with memcpy, since a column may start at an offset that is not aligned for
// T. It has no bounds check, so offset + sizeof(T) must lie within the string.
template <typename T>
T at(const std::string& bytes, std::size_t offset)
{
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

// Parallel arrays in the form that add() takes: point i is xyz[3i] to xyz[3i + 2], attributes[i]
// and times[i].
struct points {
    std::vector<float> xyz;
    std::vector<point_attributes> attributes;
    std::vector<std::uint64_t> times;
};

// Point i of a frame: x and the amplitude are i, so a kept point names its place.
points numbered(std::size_t count)
{
    points p;
    for (std::size_t i = 0; i < count; ++i) {
        // A float holds whole numbers exactly up to 2^24, so even 250000 points keep distinct
        // numbers that can be compared exactly.
        p.xyz.insert(p.xyz.end(), {static_cast<float>(i), 1.0f, 2.0f});
        point_attributes a{};
        a.amplitude = static_cast<float>(i);
        p.attributes.push_back(a);
        p.times.push_back(1000 + i);
    }
    return p;
}

} // namespace

// Three points come in two batches, so each column of the body has to be joined across add()
// calls. With n = 3 the columns start at 0, 36, 48, 60, 72 and 78.
TEST(ViewFrame, TheMessageHasTheLayoutThatThePageReads)
{
    frame_builder b(10);
    const float xyz[] = {1, 2, 3, -4, 5.5f, 6, 7, 8, 9};
    point_attributes a[3] = {};
    a[0] = {12.5f, -3.0f, 0, TERVOX_ECHO_SINGLE, 0};
    a[1] = {7.0f, NAN, 0, TERVOX_ECHO_FIRST | TERVOX_FLAG_FACET, 0};
    // The echo column holds a small code, not these flags: the facet bit set on the second point
    // leaves its code at 1, as for a plain first echo.
    a[2] = {0.0f, 0.0f, 0, TERVOX_FLAG_NO_ECHO, 0};
    // Nanoseconds: the first time becomes start_seconds = 2.0, and the second, 500000 ns later, is
    // sent as the offset 0.0005.
    const std::uint64_t times[] = {2'000'000'000, 2'000'500'000, 2'001'000'000};
    b.add(xyz, a, times, 2, 3);
    b.add(xyz + 6, a + 2, times + 2, 1, 3);
    frame_head head;
    head.frame = 7;
    head.flags = frame_from_recording;
    const frame_message m = b.finish(head);
    EXPECT_EQ(m.head.points, 3u);
    EXPECT_EQ(m.head.frame_points, 3u);
    EXPECT_EQ(m.head.flags, frame_from_recording) << "nothing was thinned out";
    EXPECT_DOUBLE_EQ(m.head.start_seconds, 2.0);

    const std::string& body = m.body;
    ASSERT_EQ(body.size(), 84u); // 3 points of 27 bytes, 3 zero bytes to a multiple of 4
    for (int i = 0; i < 9; ++i) EXPECT_EQ(at<float>(body, 4 * i), xyz[i]);
    EXPECT_EQ(at<float>(body, 36), 12.5f); // amplitudes at 12 n
    EXPECT_EQ(at<float>(body, 40), 7.0f);
    EXPECT_EQ(at<float>(body, 48), -3.0f); // reflectances at 16 n
    // NaN never compares equal to itself, so the missing reflectance needs isnan.
    EXPECT_TRUE(std::isnan(at<float>(body, 52)));
    EXPECT_EQ(at<float>(body, 60), 0.0f); // times after the first point, seconds, at 20 n
    EXPECT_FLOAT_EQ(at<float>(body, 64), 0.0005f);
    EXPECT_FLOAT_EQ(at<float>(body, 68), 0.001f);
    EXPECT_EQ(at<std::uint16_t>(body, 72), 3u); // jobs at 24 n
    EXPECT_EQ(at<std::uint16_t>(body, 76), 3u);
    EXPECT_EQ(body[78], 0); // echoes at 26 n: single, first, none
    EXPECT_EQ(body[79], 1);
    EXPECT_EQ(body[80], 4);
    EXPECT_EQ(body.substr(81), std::string(3, '\0'));
    EXPECT_EQ(b.seen(), 0u) << "the builder starts the next frame empty";

    frame_head h;
    h.frame = 0x01020304;
    h.points = 3;
    h.flags = 9;
    h.frame_points = 70000;
    h.dropped = 5;
    h.state = source_state::failed;
    h.last_frame = 12;
    h.start_seconds = 1.5;
    h.points_per_second = 2e6;
    unsigned char bytes[frame_head_size];
    write_frame_head(h, bytes);
    // Integers go out low byte first: 70000 is 0x11170, hence 0x70, 0x11, 1, 0. The failed state
    // is sent as 5.
    const unsigned char expected[32] = {'T',  'V',  'F', '1', 4, 3, 2, 1, 3, 0, 0, 0, 9,  0, 0, 0,
                                        0x70, 0x11, 1,   0,   5, 0, 0, 0, 5, 0, 0, 0, 12, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes, expected, 32), 0);
    double seconds = 0, rate = 0;
    // The two doubles follow the eight 4-byte fields, at 32 and 40, which makes up the 48 bytes of
    // the head.
    std::memcpy(&seconds, bytes + 32, 8);
    std::memcpy(&rate, bytes + 40, 8);
    EXPECT_EQ(seconds, 1.5);
    EXPECT_EQ(rate, 2e6);
}

TEST(ViewFrame, AFrameOverItsBudgetKeepsPointsSpreadOverTheWholeFrame)
{
    // The cases cover frames below, at and one past the budget, and batches from a single point up
    // to the whole frame.
    const struct {
        std::size_t frame, budget, batch;
    } cases[] = {
        {10, 100, 3},      {1000, 1000, 1000},   {1001, 1000, 1000},     {2000, 1000, 1},  {100000, 1000, 1},
        {100000, 1000, 7}, {100000, 1000, 4096}, {100000, 1000, 100000}, {3001, 1000, 64}, {250000, 333, 65536},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame << " points, budget " << c.budget << ", batches of " << c.batch);
        const points p = numbered(c.frame);
        frame_builder b(static_cast<std::uint32_t>(c.budget));
        for (std::size_t i = 0; i < c.frame; i += c.batch) {
            // The last batch takes what is left: 100000 points in batches of 7 end with one of 5.
            const auto n = static_cast<std::uint32_t>(std::min(c.batch, c.frame - i));
            b.add(p.xyz.data() + 3 * i, p.attributes.data() + i, p.times.data() + i, n, 0);
            // Checked after each add(), so even one batch of 100000 points may leave no more than
            // 2000 kept at a budget of 1000; finish() must then come down to exactly 1000.
            EXPECT_LE(b.kept(), 2 * c.budget) << "kept points are bounded while the frame grows";
        }
        const frame_message m = b.finish({});
        const std::size_t n = m.head.points;
        EXPECT_EQ(n, std::min(c.frame, c.budget));
        EXPECT_EQ(m.head.frame_points, c.frame);
        EXPECT_EQ((m.head.flags & frame_thinned) != 0, c.frame > c.budget);
        // The widest gap between kept points, the frame's ends included.
        const std::size_t widest = 4 * ((c.frame + c.budget - 1) / c.budget);
        // Starting at -1 lets point 0 pass the strict comparison and counts a gap before the first
        // kept point. The bound is four times the even spacing, rounded up: 3001 points at a
        // budget of 1000 give 4 * 4 = 16.
        double previous = -1;
        std::size_t gap = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const float x = at<float>(m.body, 12 * k);
            ASSERT_EQ(at<float>(m.body, 12 * n + 4 * k), x) << "attributes stay with their point";
            ASSERT_GT(x, previous) << "in the frame's order, each point once";
            gap = std::max(gap, static_cast<std::size_t>(x - previous));
            previous = x;
        }
        // The stretch after the last kept point counts too; without it, a frame cut off at its end
        // would pass.
        gap = std::max(gap, static_cast<std::size_t>(static_cast<double>(c.frame) - previous));
        EXPECT_LE(gap, widest);
    }
}
