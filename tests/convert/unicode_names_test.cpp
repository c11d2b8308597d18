// The tools take file names as UTF-8 (on Windows from the wide command line) and
// open them through the system's wide functions there: names that no one code
// page holds go from the command line to the files.
#include "convert_process.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using tervox_test::run_tool;
using tervox_test::temp_dir;

namespace {

bool has_name(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(UnicodeNames, ToolsWriteReadAndServeFilesOfAnyName)
{
    const temp_dir dir;
    const std::string stream = dir.file("測定-scän.qvs");
    const std::string points = dir.file("点群-Ørsted.csv");
    const std::string wave = dir.file("波形-ü.wfm");

    const auto sim = run_tool("tervox-sim", {"--frames", "1", "--lines", "10", "--shots", "50", "--waveforms", stream});
    ASSERT_EQ(sim.exit_code, 0) << sim.err;
    const auto convert = run_tool("tervox-convert", {"--wave", wave, stream, points});
    ASSERT_EQ(convert.exit_code, 0) << convert.err;
    const auto info = run_tool("tervox-info", {"--json", stream});
    EXPECT_EQ(info.exit_code, 0) << info.err;
    EXPECT_NE(info.out.find("\"shots\""), std::string::npos) << info.out;
    const auto check = run_tool("tervox-wfm", {wave});
    EXPECT_EQ(check.exit_code, 0) << check.err;

    // LAZ keeps its records in a file of a name beside its own until the end.
    const auto laz = run_tool("tervox-convert", {"--quiet", stream, dir.file("点群-Ørsted.laz")});
    EXPECT_EQ(laz.exit_code, 0) << laz.err;

    const std::vector<std::string> names = tervox_test::file_names_in(dir.path());
    for (const char* name : {"測定-scän.qvs", "点群-Ørsted.csv", "波形-ü.wfm", "点群-Ørsted.laz"})
        EXPECT_TRUE(has_name(names, name)) << name;
    const std::string csv = tervox_test::read_text_file(points);
    EXPECT_GT(std::count(csv.begin(), csv.end(), '\n'), 100) << csv.substr(0, 200);

    // Served under its name, the stream's id is the file's stem.
    convert_test::background_tool serve("tervox-serve",
                                        {"--port", "0", "--clients", "1", "--time-limit", "60", stream});
    const std::string line = serve.wait_for_line_with("listening on ");
    const std::string uri = "kelm://" + line.substr(line.find("listening on ") + 13) + "/current";
    const std::string served = dir.file("served-é.csv");
    const auto over_kelm = run_tool("tervox-convert", {uri, served});
    EXPECT_EQ(over_kelm.exit_code, 0) << over_kelm.err;
    // A live stream's points carry their job: the same points, a column more.
    const std::string served_csv = tervox_test::read_text_file(served);
    EXPECT_EQ(std::count(served_csv.begin(), served_csv.end(), '\n'), std::count(csv.begin(), csv.end(), '\n'));
}

} // namespace
