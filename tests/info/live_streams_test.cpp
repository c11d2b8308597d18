// tervox-info on a kelm stream from tervox-serve: read to the end it gives the
// figures of the file; a stream that stalls is read until Ctrl-C, and the figures of
// what came are printed.

#include "info_run.h"

#include "convert/convert_process.h"
#include "simulator/scanner_simulator.h"
#include "support/temp_dir.h"

#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

using namespace info_test;

namespace {

// tervox-serve for one client, and the URI of its stream.
class served_stream {
public:
    explicit served_stream(const std::vector<std::string>& arguments) : server_("tervox-serve", arguments)
    {
        const std::string said = server_.wait_for_line_with("listening on ");
        const std::size_t colon = said.rfind(':');
        uri_ = "kelm://127.0.0.1:" + said.substr(colon + 1) + "/current";
    }
    const std::string& uri() const { return uri_; }

private:
    convert_test::background_tool server_;
    std::string uri_;
};

// The figures that do not depend on how the stream came.
json scan_figures(json job)
{
    job.erase("description");
    return job;
}

} // namespace

TEST(InfoLive, AKelmStreamGivesTheFiguresOfItsFile)
{
    tervox_test::temp_dir dir;
    tervox_sim::simulate_to_file(small_room(), dir.file("scan.qvs"));
    const info_run from_file = run_info_json({dir.file("scan.qvs")});
    ASSERT_EQ(from_file.exit_code, 0) << from_file.err;

    const served_stream served({"--port", "0", "--clients", "1", "--time-limit", "20", dir.file("scan.qvs")});
    const info_run live = run_info_json({served.uri()});
    ASSERT_EQ(live.exit_code, 0) << live.err;
    EXPECT_EQ(live.object.get<std::string>("size"), "null");
    EXPECT_EQ(live.object.get<std::string>("end"), "end of input");
    EXPECT_EQ(count(live.object, "bytes_read"), count(from_file.object, "bytes_read"));
    EXPECT_TRUE(scan_figures(job(live.object, 0)) == scan_figures(job(from_file.object, 0)));
}

#if !defined(_WIN32)
TEST(InfoLive, CtrlCEndsAStalledStreamAndPrintsWhatCame)
{
    tervox_test::temp_dir dir;
    tervox_sim::simulate_to_file(small_room(), dir.file("scan.qvs"));
    const served_stream served(
        {"--port", "0", "--clients", "1", "--time-limit", "20", "--stall-after", "100000", dir.file("scan.qvs")});

    const std::string tool = std::string(TERVOX_TOOLS_DIR) + "/tervox-info";
    const std::string out = dir.file("out.json");
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv{const_cast<char*>(tool.c_str()), const_cast<char*>("--json"),
                            const_cast<char*>(served.uri().c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, tool.c_str(), &files, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);

    // The stall comes long before the server's time limit; the tool waits in it.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ::kill(pid, SIGINT);
    const auto interrupted = std::chrono::steady_clock::now();
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::seconds(5));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    json object;
    boost::property_tree::read_json(out, object);
    EXPECT_EQ(object.get<std::string>("end"), "interrupted");
    EXPECT_EQ(count(object, "bytes_read"), 100000u);
    EXPECT_EQ(count(object, "failure_count"), 0u);
    EXPECT_GT(count(job(object, 0), "points"), 0u);
    EXPECT_EQ(job(object, 0).get<std::string>("measurement_ended"), "false");
}
#endif
