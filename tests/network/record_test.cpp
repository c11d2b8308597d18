// tervox-record as users run it, against tervox-serve and tervox-send: the file it
// keeps reads as the live stream reads, through breaks and resumes and datagrams out
// of order; a stop or a failure leaves a file that ends at a whole packet.

#include "point_stream_reader.h"
#include "simulator/scanner_simulator.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "support/tool_process.h"
#include "support/udp_ports.h"
#include "wire/stream_words.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

using tervox_test::point_stream_outcome;
using tervox_test::read_point_stream;
using tervox_test::tool_process;
using tervox_test::tool_result;
using steady = std::chrono::steady_clock;

namespace {

const std::string preamble("\x10\x00\x00\x00\x00\x00\x00\x0BQuorvant", 16);

std::string simulated_stream(unsigned jobs)
{
    tervox_sim::scanner_config c;
    c.frames = 1;
    c.lines_per_frame = 24;
    c.shots_per_line = 120;
    c.jobs = jobs;
    return tervox_sim::simulate_to_string(c);
}

// A tervox-serve of the file with the options, and the kelm URI of its stream.
struct served {
    served(const std::string& file, std::vector<std::string> options)
        : server("tervox-serve", [&] {
              std::vector<std::string> a = {"--port", "0", "--time-limit", "30", "--quiet"};
              a.insert(a.end(), options.begin(), options.end());
              a.push_back(file);
              return a;
          }())
    {
        const std::string line = server.read_line();
        const std::string prefix = "tervox-serve: listening on ";
        EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
        uri = "kelm://" + line.substr(std::min(prefix.size(), line.size())) +
              "/current?format=qvs;retry-pause=0.01;timeout=10";
    }
    tool_process server;
    std::string uri;
};

void expect_same_reading(const point_stream_outcome& recorded, const point_stream_outcome& live)
{
    EXPECT_EQ(recorded.points.size(), live.points.size());
    EXPECT_TRUE(recorded.points == live.points);
    EXPECT_EQ(recorded.failures, live.failures);
    EXPECT_TRUE(recorded.ended);
}

// The stream as a stop makes the recorder end it after `received` bytes: cut before
// the last start word on the grid, which the void start word replaces.
std::string stopped_after(const std::string& stream, std::size_t received)
{
    std::size_t last_start = 0;
    for (std::size_t at = preamble.size(); at + 4 <= received; at += 4)
        if (tessel::is_start_word(tessel::load_word(stream.data() + at))) last_start = at;
    std::string cut = stream.substr(0, last_start);
    cut.append("\xFE\xFF\xFF\xFF", 4);
    return cut;
}

// The file reads without a failure, as a stream that ends where its packets end, and
// its points are the first ones of the whole stream's.
void expect_clean_prefix(const std::string& file, const point_stream_outcome& whole)
{
    const point_stream_outcome back = read_point_stream(file);
    EXPECT_TRUE(back.failures.empty()) << back.failures.at(0);
    EXPECT_TRUE(back.ended);
    EXPECT_FALSE(back.points.empty());
    EXPECT_LT(back.points.size(), whole.points.size());
    EXPECT_TRUE(tervox_test::is_prefix(back.points, whole.points));
}

#if !defined(_WIN32)
// The recorder started with its standard output going to a file.
pid_t start_recorder(std::vector<std::string> arguments, const std::string& output)
{
    const std::string tool = std::string(TERVOX_TOOLS_DIR) + "/tervox-record";
    arguments.insert(arguments.begin(), tool);
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}
#endif

} // namespace

TEST(Record, AKelmStreamThroughBreaksAndResumesReadsAsTheLiveStream)
{
    tervox_test::temp_dir dir;
    for (const unsigned jobs : {1u, 2u}) {
        const std::string stream = simulated_stream(jobs);
        const std::string file = dir.file("scan.qvs");
        tervox_test::write_file(file, stream);
        for (const std::vector<std::string>& faults :
             {std::vector<std::string>{"--reset-after", "70001", "--clients", "2"},
              {"--close-after", "33333", "--fault-connections", "2", "--clients", "3"}}) {
            SCOPED_TRACE(jobs);
            SCOPED_TRACE(faults[0]);
            const std::vector<std::string> options = {"--token-every", "2", "--chunk-size", "9000", "--ack-every", "3"};
            auto with_faults = options;
            with_faults.insert(with_faults.end(), faults.begin(), faults.end());

            const std::string recording = dir.file("recorded.qvs");
            tool_result recorded;
            {
                served serve(file, with_faults);
                recorded = tervox_test::run_tool("tervox-record", {serve.uri, recording});
            }
            EXPECT_EQ(recorded.exit_code, 0) << recorded.err;
            EXPECT_EQ(recorded.out, "tervox-record: recorded " + std::to_string(stream.size()) + " bytes to \"" +
                                        recording + "\" to the stream's end\n");
            EXPECT_TRUE(tervox_test::read_file(recording) == stream);

            point_stream_outcome live;
            {
                served serve(file, with_faults);
                live = read_point_stream(serve.uri);
            }
            expect_same_reading(read_point_stream(recording), live);
        }
    }
}

TEST(Record, DovyDatagramsAreKeptInTheOrderTheyCame)
{
    tervox_test::temp_dir dir;
    const std::string stream = simulated_stream(1); // the single layout, as kxt streams have it
    const std::string file = dir.file("scan.kxt");
    tervox_test::write_file(file, stream);
    constexpr std::size_t size = 1000;
    const std::vector<std::string> faults = {"--reorder", "5", "--duplicate", "40"};

    // What the receiver is sent, and the reading of a stream handle: both while
    // tervox-send sends to a receiver that has bound its port.
    auto sent_to = [&](const std::function<void(const std::string& uri)>& receive, std::uint16_t port) {
        std::thread sending([&] {
            const auto give_up = steady::now() + std::chrono::seconds(10);
            while (!tervox_test::udp_port_taken(port) && steady::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::vector<std::string> a = {
                "--to", "127.0.0.1:" + std::to_string(port), "--size", std::to_string(size), "--rate", "4M", "--quiet"};
            a.insert(a.end(), faults.begin(), faults.end());
            a.push_back(file);
            EXPECT_EQ(tervox_test::run_tool("tervox-send", a).exit_code, 0);
        });
        receive("dovy://127.0.0.1:" + std::to_string(port) + "?sender=127.0.0.1;timeout=10");
        sending.join();
    };
    const std::string recording = dir.file("recorded.kxt");
    tool_result recorded;
    // The sender's probe of the port binds it for a moment: a receiver that binds
    // it then finds it taken and is started again on another port.
    for (int attempt = 0; attempt < 3; ++attempt) {
        sent_to(
            [&](const std::string& uri) {
                recorded = tervox_test::run_tool("tervox-record", {uri, recording});
            },
            tervox_test::free_udp_port());
        if (recorded.exit_code == 0 || !tervox_test::port_stolen(recorded.err)) break;
    }
    EXPECT_EQ(recorded.exit_code, 0) << recorded.err;

    // The body in datagrams, the fifth after the sixth and the fortieth twice.
    std::vector<std::string> datagrams;
    for (std::size_t at = preamble.size(); at < stream.size(); at += size) datagrams.push_back(stream.substr(at, size));
    std::string expected = preamble;
    for (std::size_t n = 1; n <= datagrams.size(); ++n) {
        const std::size_t i = n == 5 ? 5 : n == 6 ? 4 : n - 1;
        expected += datagrams[i];
        if (n == 40) expected += datagrams[i];
    }
    EXPECT_TRUE(tervox_test::read_file(recording) == expected);

    point_stream_outcome live;
    for (int attempt = 0; attempt < 3; ++attempt) {
        sent_to([&](const std::string& uri) { live = read_point_stream(uri); }, tervox_test::free_udp_port());
        if (live.opened || live.failures.empty() || !tervox_test::port_stolen(live.failures.front())) break;
    }
    EXPECT_FALSE(live.failures.empty()); // the datagrams out of order are damage, read past
    expect_same_reading(read_point_stream(recording), live);
}

TEST(Record, AFailureKeepsWhatWasRecordedEndedAtAWholePacket)
{
    tervox_test::temp_dir dir;
    const std::string stream = simulated_stream(1);
    const std::string file = dir.file("scan.qvs");
    tervox_test::write_file(file, stream);
    const point_stream_outcome whole = read_point_stream(file);
    {
        // A reset with no resume token is a break that is not mended.
        served serve(file, {"--reset-after", "50001", "--chunk-size", "7000", "--clients", "1"});
        const std::string recording = dir.file("broken.qvs");
        const tool_result r = tervox_test::run_tool("tervox-record", {serve.uri, recording});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("tervox-record: " + serve.uri + ": "), std::string::npos) << r.err;
        const std::string kept = tervox_test::read_file(recording);
        EXPECT_NE(r.err.find("tervox-record: kept " + std::to_string(kept.size()) + " bytes in \"" + recording +
                             "\", cut at the last whole packet\n"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(kept == stopped_after(stream, 50001));
        expect_clean_prefix(recording, whole);
    }
    {
        // A break before the first byte: nothing is recorded, and an earlier file stays.
        served serve(file, {"--reset-after", "0", "--clients", "1"});
        const std::string recording = dir.file("earlier.qvs");
        tervox_test::write_file(recording, "an earlier recording");
        const tool_result r = tervox_test::run_tool("tervox-record", {serve.uri, recording});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("tervox-record: nothing was recorded; \"" + recording + "\" is left as it was\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(tervox_test::read_file(recording), "an earlier recording");
    }
    tervox_test::small_disk disk(64);
    if (!disk.mounted()) GTEST_SKIP() << "no small file system can be mounted here";
    const std::string recording = disk.file("full.qvs");
    const tool_result r = tervox_test::run_tool("tervox-record", {file, recording});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("\"" + recording + "\": cannot write at byte "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(": No space left on device\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tervox-record: kept "), std::string::npos) << r.err;
    expect_clean_prefix(recording, whole);
}

TEST(Record, BadCommandLinesAndStreamsThatDoNotOpenLeaveNoFile)
{
    tervox_test::temp_dir dir;
    tervox_test::write_file(dir.file("scan.qvs"), simulated_stream(1));
    struct bad_case {
        std::vector<std::string> arguments;
        int status;
    };
    const std::string out = dir.file("out.qvs");
    const std::vector<bad_case> cases = {
        {{}, 2},
        {{"kelm://127.0.0.1:1/current"}, 2},
        {{"a", "b", "c"}, 2},
        {{"--duration", "soon", "a", out}, 2},
        {{"--bogus", "a", out}, 2},
        {{"kelm://127.0.0.1:1/current?timeout=2;retries=0", out}, 1},
        {{dir.file("missing.qvs"), out}, 1},
        {{dir.file("scan.qvs"), dir.file("scan.qvs")}, 1},
        {{"--help"}, 0},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const tool_result r = tervox_test::run_tool("tervox-record", c.arguments);
        EXPECT_EQ(r.exit_code, c.status) << r.err;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

#if !defined(_WIN32)

TEST(Record, AStopEndsTheFileAtTheLastWholePacket)
{
    tervox_test::temp_dir dir;
    const std::string stream = simulated_stream(1);
    const std::string file = dir.file("scan.qvs");
    tervox_test::write_file(file, stream);
    const point_stream_outcome whole = read_point_stream(file);
    constexpr std::size_t stall = 60003;
    struct stop_case {
        int signal; // 0: --duration
        int status;
        const char* closing;
    };
    for (const stop_case& c : {stop_case{SIGINT, 0, "to Ctrl-C"}, stop_case{SIGTERM, 143, "to SIGTERM"},
                               stop_case{0, 0, "to the end of --duration"}}) {
        SCOPED_TRACE(c.closing);
        // The server sends part of the stream and then nothing, on an open connection.
        served serve(file, {"--stall-after", std::to_string(stall), "--clients", "1"});
        const std::string recording = dir.file("stopped.qvs");
        std::vector<std::string> arguments = {serve.uri, recording};
        if (c.signal == 0) arguments.insert(arguments.begin(), {"--duration", "1"});
        const pid_t pid = start_recorder(arguments, dir.file("closing.txt"));
        ASSERT_GT(pid, 0);
        if (c.signal != 0) {
            // The recording takes its name at the end; until then it grows beside it.
            auto recorded_so_far = [&] {
                std::uintmax_t size = 0;
                for (const std::string& name : tervox_test::file_names_in(dir.path())) {
                    std::error_code error;
                    if (name.rfind("stopped.qvs.partial-", 0) == 0)
                        size = std::max(size, std::filesystem::file_size(dir.file(name), error));
                }
                return size;
            };
            const auto give_up = steady::now() + std::chrono::seconds(20);
            while (recorded_so_far() < stall && steady::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ::kill(pid, c.signal);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << status;
        const std::string kept = tervox_test::read_file(recording);
        EXPECT_EQ(tervox_test::read_file(dir.file("closing.txt")),
                  "tervox-record: recorded " + std::to_string(kept.size()) + " bytes to \"" + recording + "\" " +
                      c.closing + ", cut at the last whole packet\n");
        // A signal comes once every byte before the stall is in: they are all there is.
        if (c.signal != 0) {
            EXPECT_TRUE(kept == stopped_after(stream, stall));
        }
        expect_clean_prefix(recording, whole);
    }
}

#endif
