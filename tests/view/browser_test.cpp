// The viewer's page in a real browser: Debian's chromium, headless, with software
// WebGL, driven by puppeteer-core (browser/view_page.mjs) for a recording and for
// a kelm stream from tervox-serve. The page must draw frames, report them through
// window.tervoxView.stats(), ask nothing of any host but the viewer's, show points
// in its screenshots and change its picture when the colouring changes. Without
// chromium, node or puppeteer-core (which .ci/run installs into build/browser-test)
// the tests are skipped, saying what is missing.
// TERVOX_VIEW_SHOTS=DIR keeps the screenshots there, to be looked at.

#include "../convert/external_program.h"
#include "view_peers.h"

#include "simulator/scanner_simulator.h"
#include "support/temp_dir.h"
#include "support/tool_process.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

using namespace view_test;
namespace pt = boost::property_tree;

namespace {

const std::string node = "/usr/bin/node";

std::string chromium()
{
    if (const char* c = std::getenv("TERVOX_CHROMIUM")) return c;
    return "/usr/bin/chromium";
}

std::string puppeteer_modules()
{
    if (const char* dir = std::getenv("TERVOX_BROWSER_TEST")) return dir;
    return (std::filesystem::path(TERVOX_TOOLS_DIR).parent_path().parent_path() / "browser-test" / "node_modules")
        .string();
}

// What is missing for a browser test, or empty.
std::string missing()
{
#if defined(_WIN32)
    return "the browser tests run on Debian's chromium only";
#else
    if (!convert_test::is_program(chromium())) return "no " + chromium() + " (apt install chromium)";
    if (!convert_test::is_program(node)) return "no " + node + " (apt install nodejs)";
    if (!std::filesystem::exists(std::filesystem::path(puppeteer_modules()) / "puppeteer-core"))
        return "no puppeteer-core in " + puppeteer_modules() + " (.ci/run installs it)";
    return {};
#endif
}

std::string shots_dir(const tervox_test::temp_dir& dir)
{
    if (const char* keep = std::getenv("TERVOX_VIEW_SHOTS")) return keep;
    return dir.path().string();
}

// Runs the page script against the viewer and returns what it found.
pt::ptree visit(const viewer& tool, const std::string& shot_prefix, const std::string& kind,
                const tervox_test::temp_dir& dir)
{
    const auto run = convert_test::run_program(
        node, {TERVOX_VIEW_BROWSER_SCRIPT, puppeteer_modules(), chromium(), tool.origin() + "/", shot_prefix, kind},
        dir.path().string());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    pt::ptree found;
    std::istringstream json(run.out);
    try {
        pt::read_json(json, found);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the page script said no JSON: " << e.what() << "\n" << run.out << run.err;
    }
    return found;
}

// A number of the JSON, read as text (boost::optional<double> draws a false warning
// of GCC's under the sanitizers); NaN when it is missing.
double number(const pt::ptree& tree, const std::string& path)
{
    const auto text = tree.get_optional<std::string>(path);
    return text ? std::stod(*text) : std::nan("");
}

// What a visit must have found, whatever the source.
void check_page(const pt::ptree& found, std::uint16_t port)
{
    ASSERT_FALSE(found.get_optional<std::string>("failure")) << found.get<std::string>("failure");
    for (const auto& e : found.get_child("errors")) ADD_FAILURE() << "the page said: " << e.second.data();
    // Nothing but the viewer's own files: no request left this machine.
    const std::string own = "http://127.0.0.1:" + std::to_string(port) + "/";
    std::size_t requests = 0;
    for (const auto& r : found.get_child("requests")) {
        ++requests;
        EXPECT_EQ(r.second.data().rfind(own, 0), 0u) << r.second.data();
    }
    EXPECT_GE(requests, 3u); // the page, its style and its script

    EXPECT_GE(found.get<int>("stats.frames"), 2);
    EXPECT_GT(found.get<int>("stats.points"), 1000);
    EXPECT_GE(found.get<int>("stats.dropped"), 0);

    // The screenshots show points, and other colours when coloured by echo.
    const double range_share = number(found, "pictures.range.share");
    const double echo_share = number(found, "pictures.echo.share");
    EXPECT_GT(range_share, 0.02) << "hardly a point in the picture";
    EXPECT_GT(echo_share, 0.02) << "hardly a point in the picture";
    EXPECT_GT(found.get<int>("pictures.range.colours"), found.get<int>("pictures.echo.colours"))
        << "a colour ramp has more colours than the five echo classes";
    double difference = 0;
    for (const char* channel : {"0", "1", "2"}) {
        const auto& range_mean = found.get_child("pictures.range.mean");
        const auto& echo_mean = found.get_child("pictures.echo.mean");
        auto pick = [&](const pt::ptree& list) {
            int i = 0;
            for (const auto& v : list)
                if (std::to_string(i++) == channel) return std::stod(v.second.data());
            return 0.0;
        };
        difference += std::abs(pick(range_mean) - pick(echo_mean));
    }
    EXPECT_GT(difference, 20) << "the colouring changed, the picture did not";
    EXPECT_EQ(found.get<std::string>("overlay.legend"), "echo");
}

class ViewBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string why = missing();
        if (!why.empty()) GTEST_SKIP() << why;
    }
    tervox_test::temp_dir dir_;
};

} // namespace

TEST_F(ViewBrowser, ShowsARecordingAndPausesStepsAndSeeksInIt)
{
    tervox_sim::scanner_config c;
    c.frames = 10;
    c.record_truth = false;
    tervox_sim::simulate_to_file(c, dir_.file("room.qvs"));
    viewer tool({"--exit-at-end", dir_.file("room.qvs")});
    const pt::ptree found = visit(tool, shots_dir(dir_) + "/recording", "recording", dir_);
    check_page(found, tool.port());
    EXPECT_EQ(found.get<int>("seekFrame", 0), 3) << "the seek to frame 3 did not show it";
    EXPECT_EQ(found.get<int>("stepFrame", 0), 4) << "a step shows the next frame and no other";
    EXPECT_TRUE(found.get<bool>("pausedAfterStep", false));
    EXPECT_TRUE(found.get<bool>("stats.recording", false));
    EXPECT_TRUE(found.get<bool>("overlay.playback", false)) << "a recording has its controls";
    EXPECT_EQ(tool.wait(), 0) << tool.rest_of_output();
}

TEST_F(ViewBrowser, ShowsAKelmStreamFromTheServer)
{
    tervox_sim::scanner_config c;
    c.frames = 6;
    c.record_truth = false;
    tervox_sim::simulate_to_file(c, dir_.file("room.qvs"));
    tervox_test::tool_process server("tervox-serve", {"--port", "0", "--clients", "1", "--time-limit", "60", "--rate",
                                                      "2M", "--quiet", dir_.file("room.qvs")});
    std::string port;
    for (std::string line = server.read_line(); !line.empty(); line = server.read_line()) {
        if (line.find("listening on ") == std::string::npos) continue;
        port = line.substr(line.rfind(':') + 1);
        break;
    }
    ASSERT_FALSE(port.empty());
    viewer tool({"--exit-at-end", "kelm://127.0.0.1:" + port + "/current"});
    const pt::ptree found = visit(tool, shots_dir(dir_) + "/kelm", "live", dir_);
    check_page(found, tool.port());
    EXPECT_FALSE(found.get<bool>("stats.recording", true));
    EXPECT_FALSE(found.get<bool>("overlay.playback", true)) << "a live stream cannot be paused";
    EXPECT_EQ(tool.wait(std::chrono::seconds(30)), 0) << tool.rest_of_output();
    EXPECT_EQ(server.wait(std::chrono::seconds(30)), 0);
}
