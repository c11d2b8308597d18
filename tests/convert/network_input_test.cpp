// A stream served live over kelm converts to the points of the stream file. A live
// stream cannot be looked through for its jobs beforehand, so it is read job by
// job and its rows carry the job column.

#include "convert_process.h"
#include "simulated_scans.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

using namespace convert_test;

TEST(ConvertNetwork, AKelmStreamGivesTheSameFileAsItsRecording)
{
    tervox_test::temp_dir dir;
    write_scan(enclosed_scan(), dir.file("scan.qvs"));
    const auto from_file = run_convert({"--quiet", dir.file("scan.qvs"), dir.file("file.csv")});
    ASSERT_EQ(from_file.exit_code, 0) << from_file.err;

    // The server ends after its one client, or after its time limit if the client never comes.
    background_tool server("tervox-serve", {"--port", "0", "--clients", "1", "--time-limit", "20", dir.file("scan.qvs")});
    const std::string said = server.wait_for_line_with("listening on ");
    const std::size_t colon = said.rfind(':');
    ASSERT_NE(colon, std::string::npos) << said;
    const std::string port = said.substr(colon + 1, said.find('\n', colon) - colon - 1);
    const auto live = run_convert({"--quiet", "kelm://127.0.0.1:" + port + "/current", dir.file("live.csv")});
    ASSERT_EQ(live.exit_code, 0) << live.err;
    std::string expected;
    const std::string file = tervox_test::read_file(dir.file("file.csv"));
    for (std::size_t at = 0, end; (end = file.find('\n', at)) != std::string::npos; at = end + 1)
        expected += file.substr(at, end - at) + (at == 0 ? ",job\n" : ",0\n");
    EXPECT_EQ(tervox_test::read_file(dir.file("live.csv")), expected);
}
