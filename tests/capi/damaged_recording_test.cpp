// Recordings cut short.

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

read_on_result read_points_of(const std::string& path)
{
    point3dstream_handle h = nullptr;
    EXPECT_EQ(tervox_point3dstream_open(path.c_str(), 0, &h), 0) << last_error();
    auto r = read_on(point_reader(h), 1000);
    tervox_point3dstream_close(h);
    return r;
}

} // namespace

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
