// The top view: the room's walls where the scene puts them, on the picture's own
// stated scale, with +y up; the points of the frames and job asked for.

#include "colour_scale.h"
#include "legend.h"
#include "rendered_scans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace render_test {
namespace {

using tervox_sim::vec3;

// The far end of a horizontal beam from the scanner's axis: the scene's opaque
// surface in that direction.
double wall_distance(const tervox_sim::scene& room, vec3 from, vec3 direction)
{
    tervox_sim::scene_hit hits[8];
    const unsigned n = room.trace(from, direction, 0.3, 300, hits, 8);
    if (n == 0) throw std::runtime_error("the beam meets nothing");
    return hits[n - 1].range;
}

struct room_walls {
    double east, west, north, south, ceiling;
};

// Above the window and below the ceiling, off the axis lines of the net curtain
// and glass pane; the ceiling away from the skylight above the scanner.
room_walls walls_of(const tervox_sim::scene& room)
{
    const vec3 at_wall_height{0, 0, 1.0};
    return {wall_distance(room, at_wall_height, {1, 0, 0}), -wall_distance(room, at_wall_height, {-1, 0, 0}),
            wall_distance(room, at_wall_height, {0, 1, 0}), -wall_distance(room, at_wall_height, {0, -1, 0}),
            wall_distance(room, {1.0, 1.0, 0}, {0, 0, 1})};
}

tervox_sim::scanner_config dense_room() { return room_scan(1, 360, 320); }

struct map_of_picture {
    double metres_per_pixel, west, north;
    unsigned height;

    double column_of(double x) const { return std::floor((x - west) / metres_per_pixel); }
    double row_of(double y) const { return std::floor((north - y) / metres_per_pixel); }
};

map_of_picture map_of(const png_picture& p)
{
    return {p.number("tervox metres per pixel"), p.number("tervox west"), p.number("tervox north"),
            static_cast<unsigned>(p.number("tervox map height"))};
}

struct pixel {
    int x, y;
};

// The pixels whose colour stands for a height near the top of the range drawn: the
// walls below the cut (and the curtain, inside the room).
std::vector<pixel> high_pixels(const png_picture& p, double at_least)
{
    const tervox_render::colour_scale colours({p.number("tervox color low"), p.number("tervox color high")});
    std::vector<pixel> found;
    for (unsigned y = 0; y < map_of(p).height; ++y)
        for (unsigned x = 0; x < p.width; ++x)
            if (p.at(x, y) != tervox_render::rgb{} && colours.value_of(p.at(x, y)) >= at_least)
                found.push_back({int(x), int(y)});
    return found;
}

class top_view_size : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(top_view_size, walls_lie_where_the_scene_puts_them)
{
    tervox_test::temp_dir dir;
    const auto sim = tervox_sim::simulate_to_file_with_truth(dense_room(), dir.file("room.qvs"));
    const room_walls walls = walls_of(sim->job_scene(0));
    const double cut = walls.ceiling - 0.2;
    std::vector<std::string> arguments{dir.file("room.qvs"), dir.file("top.png"), "--below", std::to_string(cut)};
    arguments.insert(arguments.end(), GetParam().begin(), GetParam().end());
    const png_picture p = render_picture(arguments, dir.file("top.png"));
    const map_of_picture m = map_of(p);

    const std::vector<pixel> high = high_pixels(p, cut - 0.3);
    ASSERT_FALSE(high.empty());
    const auto [left, right] =
        std::minmax_element(high.begin(), high.end(), [](pixel a, pixel b) { return a.x < b.x; });
    const auto [top, bottom] =
        std::minmax_element(high.begin(), high.end(), [](pixel a, pixel b) { return a.y < b.y; });
    EXPECT_NEAR(right->x, m.column_of(walls.east), 2);
    EXPECT_NEAR(left->x, m.column_of(walls.west), 2);
    EXPECT_NEAR(top->y, m.row_of(walls.north), 2); // north up
    EXPECT_NEAR(bottom->y, m.row_of(walls.south), 2);
    // Each wall is a line of such pixels, not a stray one.
    auto along = [&](auto on_wall) { return std::count_if(high.begin(), high.end(), on_wall); };
    EXPECT_GT(along([&](pixel q) { return std::abs(q.x - m.column_of(walls.east)) <= 2; }), 40);
    EXPECT_GT(along([&](pixel q) { return std::abs(q.x - m.column_of(walls.west)) <= 2; }), 40);
    EXPECT_GT(along([&](pixel q) { return std::abs(q.y - m.row_of(walls.north)) <= 2; }), 40);
    EXPECT_GT(along([&](pixel q) { return std::abs(q.y - m.row_of(walls.south)) <= 2; }), 40);

    // The highest points below the cut (wall tops and the net curtain's, which stands
    // inside the room to one side and so tells a mirrored picture) land on high pixels.
    std::vector<bool> is_high(std::size_t{p.width} * m.height, false);
    for (pixel q : high) is_high[std::size_t(q.y) * p.width + std::size_t(q.x)] = true;
    auto high_near = [&](int x, int y) {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                if (x + dx >= 0 && y + dy >= 0 && x + dx < int(p.width) && y + dy < int(m.height) &&
                    is_high[std::size_t(y + dy) * p.width + std::size_t(x + dx)])
                    return true;
        return false;
    };
    std::size_t tops = 0, misplaced = 0;
    for (const tervox_sim::truth_point& t : sim->truth()) {
        if (t.echo_position == 4 || t.z < cut - 0.25 || t.z >= cut) continue;
        ++tops;
        misplaced += !high_near(int(m.column_of(t.x)), int(m.row_of(t.y)));
    }
    EXPECT_GT(tops, 100u);
    EXPECT_EQ(misplaced, 0u);

    // The legend strip under the map holds both ends of the colour ramp.
    bool low_end = false, high_end = false;
    for (unsigned y = m.height; y < p.height; ++y)
        for (unsigned x = 0; x < p.width; ++x) {
            low_end = low_end || p.at(x, y) == tervox_render::colour_scale::step_colour(0);
            high_end = high_end ||
                       p.at(x, y) == tervox_render::colour_scale::step_colour(tervox_render::colour_scale::steps - 1);
        }
    EXPECT_TRUE(low_end && high_end);
    EXPECT_EQ(p.height - m.height, unsigned(tervox_render::legend_height));
}

INSTANTIATE_TEST_SUITE_P(sizes, top_view_size,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"--size", "500x500"},
                                           std::vector<std::string>{"--width", "300"}),
                         [](const auto& size) {
                             return size.param.empty() ? std::string("default") : size.param[0].substr(2);
                         });

TEST(top_view, asked_sizes_are_kept)
{
    tervox_test::temp_dir dir;
    tervox_sim::simulate_to_file_with_truth(dense_room(), dir.file("room.qvs"));
    struct {
        std::vector<std::string> size;
        unsigned width, height; // 0: any
    } cases[] = {{{}, 600, 0}, {{"--size", "500x300"}, 500, 300}, {{"--width", "320"}, 320, 0}};
    for (const auto& c : cases) {
        std::vector<std::string> arguments{dir.file("room.qvs"), dir.file("top.png")};
        arguments.insert(arguments.end(), c.size.begin(), c.size.end());
        const png_picture p = render_picture(arguments, dir.file("top.png"));
        EXPECT_EQ(p.width, c.width);
        if (c.height) {
            EXPECT_EQ(p.height, c.height);
        }
    }
}

TEST(top_view, colours_stand_for_the_quantity_asked_for)
{
    tervox_test::temp_dir dir;
    const auto sim = tervox_sim::simulate_to_file_with_truth(dense_room(), dir.file("room.qvs"));
    float low_z = INFINITY, high_z = -INFINITY, low_amplitude = INFINITY, high_amplitude = -INFINITY;
    for (const tervox_sim::truth_point& t : sim->truth()) {
        low_z = std::min(low_z, float(t.z)), high_z = std::max(high_z, float(t.z));
        low_amplitude = std::min(low_amplitude, t.amplitude), high_amplitude = std::max(high_amplitude, t.amplitude);
    }
    struct {
        const char* colour;
        float low, high;
    } cases[] = {{"height", low_z, high_z}, {"amplitude", low_amplitude, high_amplitude}};
    for (const auto& c : cases) {
        const png_picture p =
            render_picture({"--color", c.colour, dir.file("room.qvs"), dir.file("top.png")}, dir.file("top.png"));
        EXPECT_EQ(p.texts.at("tervox color"), c.colour);
        const double low = p.number("tervox color low"), high = p.number("tervox color high");
        EXPECT_LT(low, high) << c.colour;
        EXPECT_GE(low, c.low - 1e-3) << c.colour;
        EXPECT_LE(high, c.high + 1e-3) << c.colour;
        // Seen from above, the ceiling hides the floor: heights reach the top.
        if (std::string(c.colour) == "height") {
            EXPECT_NEAR(high, c.high, 0.05);
        }
    }
}

std::size_t echo_points(const std::vector<tervox_sim::truth_point>& truth, int frame)
{
    return std::count_if(truth.begin(), truth.end(),
                         [&](const auto& t) { return t.echo_position != 4 && (frame < 0 || int(t.frame) == frame); });
}

TEST(top_view, draws_the_points_of_the_frames_and_job_asked_for)
{
    tervox_test::temp_dir dir;
    tervox_sim::scanner_config c = room_scan(3, 20, 100);
    c.shots = tervox_sim::shot_kind::laser_shot_2angles_rad; // shots without echoes give none targets
    const auto single = tervox_sim::simulate_to_file_with_truth(c, dir.file("single.qvs"));
    // The job stream does not mark none targets: they would be drawn as points.
    c.shots = tervox_sim::shot_kind::laser_shot_2angles;
    c.jobs = 3;
    const auto three = tervox_sim::simulate_to_file_with_truth(c, dir.file("three.qvs"));
    struct {
        std::string stream;
        std::vector<std::string> selection;
        std::size_t points;
    } cases[] = {
        {"single.qvs", {}, echo_points(single->truth(), -1)},
        {"single.qvs", {"--frames", "1"}, echo_points(single->truth(), 1)},
        {"single.qvs", {"--frames", "1-2"}, echo_points(single->truth(), 1) + echo_points(single->truth(), 2)},
        {"three.qvs", {"--job", three->job_name(1), "--frames", "2"}, echo_points(three->truth(1), 2)},
    };
    for (const auto& k : cases) {
        std::vector<std::string> arguments{dir.file(k.stream), dir.file("top.png")};
        arguments.insert(arguments.end(), k.selection.begin(), k.selection.end());
        const tervox_test::tool_result run = run_render(arguments);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.out.find("top view of " + std::to_string(k.points) + " points"), std::string::npos)
            << k.stream << " " << (k.selection.empty() ? "" : k.selection[1]) << ": " << run.out;
    }
}

} // namespace
} // namespace render_test
