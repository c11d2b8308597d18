// tervox-info counts the shots whose time counter steps back: a counter damaged up
// (the shot after it steps back) or down, a shot sent again; a wrap is no step back.

#include "info_run.h"

#include "simulator/stream_writer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

using namespace info_test;
using tervox_sim::packet_builder;

TEST(InfoTimeCounter, StepsBackOfTheTimeCounterAreCounted)
{
    tervox_test::temp_dir dir;
    std::string bytes;
    tervox_sim::string_sink sink(bytes);
    {
        tervox_sim::single_stream s(sink);
        s.write(packet_builder("units").set("range_unit", 0.001f).set("time_unit", 1e-6f));
        // Steps back at 400 (after a counter damaged up), 250 (damaged down) and
        // 300 (sent again); none at the wrap to 20.
        const std::uint32_t counters[] = {100, 200,        0x40000300, 400,        250, 500, 300,
                                          600, 0x60000000, 0xc0000000, 0xfffffe00, 20,  90};
        for (const std::uint32_t counter : counters) {
            s.write(packet_builder("laser_shot_2angles").set("systime", counter));
            s.write(packet_builder("echo").set("range", 1000));
        }
        s.write(packet_builder("line_stop"));
        s.finish();
    }
    const std::string path = dir.file("steps.qvs");
    tervox_test::write_file(path, bytes);

    const info_run run = run_info_json({path});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const json& j = job(run.object, 0);
    EXPECT_EQ(count(j, "shots"), 13u);
    EXPECT_EQ(count(j, "time_steps_back"), 3u);
    // The times run from the first shot to the last, over the wrap.
    const double tick = 1e-6f;
    EXPECT_NEAR(number(j, "time.first"), 100 * tick, 1e-12);
    EXPECT_NEAR(number(j, "time.last"), (4294967295.0 + 90) * tick, 1e-9);
    const tervox_test::tool_result text = tervox_test::run_tool("tervox-info", {path});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_NE(text.out.find("\n  time counter: 3 steps back\n"), std::string::npos) << text.out;
}
