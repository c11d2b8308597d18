// The panorama: one pixel a shot in the simulator's own order, the lines of the
// frames and job asked for, black for a shot without echo and otherwise the colour
// of the range to the shot's last echo.

#include "colour_scale.h"
#include "rendered_scans.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace render_test {
namespace {

// The range to each shot's last echo, NaN without one, line by line.
std::vector<std::vector<double>> expected_lines(const tervox_sim::scanner_simulator& sim, unsigned job, int frame)
{
    const auto& shots = sim.shots(job);
    // Keyed by the shot's index within the job. A later point of the same shot overwrites an
    // earlier one, which leaves the range of the last echo.
    std::map<std::uint64_t, double> last_range;
    for (const tervox_sim::truth_point& t : sim.truth(job)) {
        // Points with echo_position 4 do not count as echoes: a shot that has only such points
        // gets no range and is expected black.
        if (t.echo_position == 4) continue;
        const tervox_sim::vec3 origin = shots.at(t.shot).origin;
        last_range[t.shot] = std::hypot(t.x - origin.x, t.y - origin.y, t.z - origin.z);
    }
    std::vector<std::vector<double>> lines;
    // Differs from the first shot's line number, so that shot opens a line before lines.back() is
    // used.
    std::uint32_t line = UINT32_MAX;
    for (std::size_t k = 0; k < shots.size(); ++k) {
        if (frame >= 0 && int(shots[k].frame) != frame) continue;
        // Lines follow the order of the shots kept: a new one starts whenever the line number
        // differs from that of the shot before.
        if (shots[k].line != line) lines.emplace_back(), line = shots[k].line;
        const auto found = last_range.find(k);
        // Checks the simulator's two records against each other before the picture is judged by
        // them: a shot has a range exactly when its echo count is not zero.
        EXPECT_EQ(found != last_range.end(), shots[k].echo_count != 0);
        lines.back().push_back(found == last_range.end() ? NAN : found->second);
    }
    return lines;
}

// The options tell the tool what to draw, while job and frame tell expected_lines the same thing.
// Nothing derives one from the other, so they must be kept in step: "--job scan2" goes with job
// index 1.
struct panorama_case {
    const char* name;
    void (*configure)(tervox_sim::scanner_config&);
    std::vector<std::string> options;
    unsigned job = 0;
    int frame = -1; // all
};

void plain(tervox_sim::scanner_config&) {}
void with_radiation(tervox_sim::scanner_config& c) { c.shots = tervox_sim::shot_kind::laser_shot_2angles_rad; }
void packed(tervox_sim::scanner_config& c) { c.packed = true; }
void three_jobs(tervox_sim::scanner_config& c) { c.jobs = 3; }
void many_dropouts(tervox_sim::scanner_config& c) { c.dropout = 0.2; }

class panorama : public ::testing::TestWithParam<panorama_case> {};

TEST_P(panorama, shows_every_shot_in_its_place_and_no_echo_black)
{
    const panorama_case& k = GetParam();
    tervox_sim::scanner_config c = room_scan(2, 40, 150);
    // expected_lines needs the shots themselves, since a shot without echo cannot be placed from
    // the truth points.
    c.record_shots = true;
    k.configure(c);
    tervox_test::temp_dir dir;
    const auto sim = tervox_sim::simulate_to_file_with_truth(c, dir.file("scan.qvs"));
    std::vector<std::string> arguments{"--view", "panorama", dir.file("scan.qvs"), dir.file("pano.png")};
    arguments.insert(arguments.end(), k.options.begin(), k.options.end());
    const png_picture p = render_picture(arguments, dir.file("pano.png"));

    const auto lines = expected_lines(*sim, k.job, k.frame);
    // The scale is read from the picture, so the same loop serves every size asked for.
    const double scale = p.number("tervox pixels per shot");
    // Must hold before the pixel loop, because png_picture::at does not check its coordinates. The
    // picture may be taller than the shot rows.
    ASSERT_GE(p.height, unsigned(std::ceil(lines.size() * scale)));
    const tervox_render::colour_scale colours({p.number("tervox color low"), p.number("tervox color high")});
    // A colour stands for a whole step of the range, so a value read back from it is only near the
    // true one; two steps are allowed.
    const double tolerance = 2 * (colours.range().high - colours.range().low) / tervox_render::colour_scale::steps;
    std::size_t black = 0, wrong = 0;
    for (std::size_t row = 0; row < lines.size(); ++row)
        for (std::size_t shot = 0; shot < lines[row].size(); ++shot) {
            // Reads the middle of each shot's block: at a scale of 2, shot 3 covers columns 6 and
            // 7 and is read at int(3.5 * 2) = 7.
            const tervox_render::rgb seen = p.at(unsigned((shot + 0.5) * scale), unsigned((row + 0.5) * scale));
            const double range = lines[row][shot];
            if (std::isnan(range)) {
                ++black;
                wrong += seen != tervox_render::rgb{};
            } else {
                // Black is ruled out first, so value_of is asked only about colours that should
                // lie on the scale.
                wrong += seen == tervox_render::rgb{} || std::abs(colours.value_of(seen) - range) > tolerance;
            }
        }
    EXPECT_EQ(wrong, 0u);
    // With no black shot expected, the check for shots without echo would pass without having
    // tested anything.
    EXPECT_GT(black, 0u); // openings and dropouts
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(streams, panorama,
                         ::testing::Values(panorama_case{"plain", plain, {}},
                                           panorama_case{"radiation", with_radiation, {}},
                                           panorama_case{"packed", packed, {}},
                                           panorama_case{"dropouts", many_dropouts, {}},
                                           panorama_case{"second_frame", plain, {"--frames", "1"}, 0, 1},
                                           panorama_case{"second_job", three_jobs, {"--job", "scan2"}, 1},
                                           panorama_case{"twice_the_size", plain, {"--width", "300"}},
                                           panorama_case{"asked_size", plain, {"--size", "450x400"}}),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace render_test
