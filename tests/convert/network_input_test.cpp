// A stream served live over kelm converts to the points of the stream file. A live
// stream cannot be looked through for its jobs beforehand, so it is read job by
// job and its rows carry the job column.

#include "convert_process.h"
#include "simulated_scans.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

using namespace convert_test;

namespace {

// The port of "tervox-serve: listening on 127.0.0.1:PORT".
std::string listening_port(background_tool& server)
{
    const std::string said = server.wait_for_line_with("listening on ");
    const std::size_t colon = said.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("no port in \"" + said + "\"");
    return said.substr(colon + 1, said.find('\n', colon) - colon - 1);
}

} // namespace

TEST(ConvertNetwork, AKelmStreamGivesTheSameFileAsItsRecording)
{
    tervox_test::temp_dir dir;
    write_scan(enclosed_scan(), dir.file("scan.qvs"));
    const auto from_file = run_convert({"--quiet", dir.file("scan.qvs"), dir.file("file.csv")});
    ASSERT_EQ(from_file.exit_code, 0) << from_file.err;

    // The server ends after its one client, or after its time limit if the client never comes.
    background_tool server("tervox-serve",
                           {"--port", "0", "--clients", "1", "--time-limit", "20", dir.file("scan.qvs")});
    const std::string port = listening_port(server);
    const auto live = run_convert({"--quiet", "kelm://127.0.0.1:" + port + "/current", dir.file("live.csv")});
    ASSERT_EQ(live.exit_code, 0) << live.err;
    std::string expected;
    const std::string file = tervox_test::read_file(dir.file("file.csv"));
    for (std::size_t at = 0, end; (end = file.find('\n', at)) != std::string::npos; at = end + 1)
        expected += file.substr(at, end - at) + (at == 0 ? ",job\n" : ",0\n");
    EXPECT_EQ(tervox_test::read_file(dir.file("live.csv")), expected);
}

TEST(ConvertNetwork, ADurationEndsALiveRecordingAndKeepsItsFirstPoints)
{
    tervox_test::temp_dir dir;
    write_scan(enclosed_scan(), dir.file("scan.qvs"));
    ASSERT_EQ(run_convert({"--quiet", dir.file("scan.qvs"), dir.file("file.csv")}).exit_code, 0);
    const std::string file = tervox_test::read_file(dir.file("file.csv"));

    // Served slowly enough that the whole stream would take far longer than the duration.
    const std::string rate = std::to_string(tervox_test::read_file(dir.file("scan.qvs")).size() / 20);
    background_tool server("tervox-serve", {"--port", "0", "--clients", "1", "--time-limit", "30", "--rate", rate,
                                            "--chunk-size", "512", dir.file("scan.qvs")});
    const std::string port = listening_port(server);
    const auto live = run_convert({"--quiet", "--batch", "20", "--duration", "0.5",
                                   "kelm://127.0.0.1:" + port + "/current", dir.file("live.csv")});
    ASSERT_EQ(live.exit_code, 0) << live.err;
    const std::string recorded = tervox_test::read_file(dir.file("live.csv"));
    const std::size_t header_end = recorded.find('\n') + 1;
    const std::size_t rows = static_cast<std::size_t>(std::count(recorded.begin(), recorded.end(), '\n')) - 1;
    EXPECT_GT(rows, 0u);
    EXPECT_LT(rows, static_cast<std::size_t>(std::count(file.begin(), file.end(), '\n')) / 2);
    // Its rows are the stream's first, each with its job column.
    std::string expected_start;
    for (std::size_t at = file.find('\n') + 1, end, row = 0;
         row < rows && (end = file.find('\n', at)) != std::string::npos; at = end + 1, ++row)
        expected_start += file.substr(at, end - at) + ",0\n";
    EXPECT_EQ(recorded.substr(header_end), expected_start);
}
