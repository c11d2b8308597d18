// The viewer's server over plain sockets: what it refuses and how, the limit of
// viewers, and a viewer that never reads, which must hold back neither the reader
// nor the other viewers.

#include "view_peers.h"

#include "simulator/scanner_simulator.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

using namespace view_test;

namespace {

class ViewProtocol : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new tervox_test::temp_dir;
        tervox_sim::scanner_config c;
        c.frames = 12;
        c.lines_per_frame = 100;
        c.shots_per_line = 300;
        c.record_truth = false;
        tervox_sim::simulate_to_file(c, dir_->file("scan.qvs"));
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string scan() { return dir_->file("scan.qvs"); }

    static tervox_test::temp_dir* dir_;
};

tervox_test::temp_dir* ViewProtocol::dir_ = nullptr;

std::string get(const std::string& target, std::uint16_t port, const std::string& more = {})
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + more +
           "Connection: close\r\n\r\n";
}

// Reads messages until the frame numbered `last` has come; returns the frames seen.
std::vector<frame_head> frames_until(ws_client& client, std::uint32_t last)
{
    std::vector<frame_head> seen;
    for (;;) {
        const ws_message m = client.read_frame();
        if (m.opcode != 2) break;
        seen.push_back(m.head());
        if (seen.back().frame >= last) break;
    }
    return seen;
}

} // namespace

TEST_F(ViewProtocol, RefusesWhatIsNotItsOwnAndGoesOn)
{
    viewer tool({"--fast", "--exit-at-end", scan()});
    const std::uint16_t p = tool.port();
    const std::string upgrade = "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    const std::string h = "Host: 127.0.0.1:" + std::to_string(p) + "\r\n";
    const struct {
        const char* what;
        std::string request;
        int status;
    } cases[] = {
        {"the page", get("/", p), 200},
        {"its script", get("/view.js", p), 200},
        {"a file of the system", get("/etc/passwd", p), 404},
        {"a way up", get("/../etc/passwd", p), 400},
        {"a way up, encoded", get("/%2e%2e/%2E%2E/etc/passwd", p), 400},
        {"a way up behind a file", get("/view.js/../../x", p), 400},
        {"a backslash way up", get("/..\\..\\x", p), 400},
        {"a bad escape", get("/%zz", p), 400},
        {"no request line", "hello there\r\n\r\n", 400},
        {"a header without a colon", "GET / HTTP/1.1\r\n" + h + "no colon here\r\n\r\n", 400},
        {"a head past the limit", get("/", p, "X-Long: " + std::string(20000, 'a') + "\r\n"), 400},
        {"a body past the limit",
         "GET / HTTP/1.1\r\n" + h + "Content-Length: 100000\r\n\r\n" + std::string(100000, 'b'), 400},
        {"another method", "POST / HTTP/1.1\r\n" + h + "Content-Length: 0\r\nConnection: close\r\n\r\n", 405},
        {"another host (a name rebound to this machine)",
         "GET / HTTP/1.1\r\nHost: attacker.example:" + std::to_string(p) + "\r\n\r\n", 403},
        {"the stream without an upgrade", get("/stream", p), 426},
        {"a WebSocket from another site", get("/stream", p, upgrade + "Origin: http://attacker.example\r\n"), 403},
        {"a WebSocket from another port", get("/stream", p, upgrade + "Origin: http://127.0.0.1:1\r\n"), 403},
        {"a WebSocket without an Origin", get("/stream", p, upgrade), 403},
    };
    for (const auto& c : cases) {
        const std::string answer = http_exchange(p, c.request);
        EXPECT_EQ(status_of(answer), c.status) << c.what << ":\n" << answer.substr(0, 300);
        if (c.status == 200) {
            EXPECT_NE(answer.find("Content-Security-Policy: default-src 'none'"), std::string::npos) << c.what;
        }
    }
    // The server answered every one of them and still takes a viewer of its own page.
    ws_client client(p, tool.origin());
    ASSERT_TRUE(client.accepted()) << client.answer();
    const ws_message status = client.read();
    EXPECT_EQ(status.opcode, 1);
    EXPECT_NE(status.payload.find("\"recording\":true"), std::string::npos) << status.payload;
    EXPECT_EQ(client.read_frame().head().magic, 0x31465654u);
    client.close();
    EXPECT_EQ(tool.wait(), 0) << tool.rest_of_output();
}

TEST_F(ViewProtocol, TheViewerPastTheLimitIsToldSo)
{
    viewer tool({"--fast", "--exit-at-end", "--clients", "1", scan()});
    ws_client first(tool.port(), tool.origin());
    ASSERT_TRUE(first.accepted()) << first.answer();
    first.read(); // once its status has come, the first one counts
    ws_client second(tool.port(), tool.origin());
    EXPECT_EQ(status_of(second.answer()), 503) << second.answer();
    EXPECT_NE(second.answer().find("already 1 of 1 viewers are connected"), std::string::npos) << second.answer();
    second.close();
    first.close_cleanly();
    // Once the first has gone, the next one is taken (the server may take a moment
    // to see the first one's end).
    bool taken = false;
    for (int attempt = 0; attempt < 50 && !taken; ++attempt) {
        ws_client third(tool.port(), tool.origin());
        taken = third.accepted();
        if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        third.close();
    }
    EXPECT_TRUE(taken);
    EXPECT_EQ(tool.wait(), 0) << tool.rest_of_output();
}

TEST_F(ViewProtocol, AViewerThatNeverReadsHoldsBackNeitherTheReaderNorTheOthers)
{
    viewer tool({"--fast", "--exit-at-end", scan()});
    // It connects with a small receive buffer and then reads nothing at all.
    ws_client stalled(tool.port(), tool.origin(), 4096);
    ASSERT_TRUE(stalled.accepted()) << stalled.answer();
    ws_client reading(tool.port(), tool.origin());
    ASSERT_TRUE(reading.accepted()) << reading.answer();
    // The recording has ended by now, or soon: play it again from the start with
    // both viewers there, and read it to its last frame.
    if (reading.read_frame().head().frame < 12) frames_until(reading, 12);
    reading.send_text("seek 1");
    const std::vector<frame_head> again = frames_until(reading, 12);
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.back().frame, 12u);
    EXPECT_EQ(again.back().frame_points, again.back().points) << "a frame under the budget is sent whole";
    reading.close();
    stalled.close();
    ASSERT_EQ(tool.wait(), 0);
    // The frames that could not reach the stalled viewer were dropped for it, and counted.
    const std::string closing = tool.rest_of_output();
    const std::size_t at = closing.find(" sent, ");
    ASSERT_NE(at, std::string::npos) << closing;
    EXPECT_GT(std::stoul(closing.substr(at + 7)), 0u) << closing;
}

TEST(ViewJobs, EveryJobOfAMultiplexedStreamComesWithItsJob)
{
    tervox_test::temp_dir dir;
    tervox_sim::scanner_config c;
    c.frames = 2;
    c.lines_per_frame = 30;
    c.shots_per_line = 100;
    c.jobs = 3;
    c.record_truth = false;
    tervox_sim::simulate_to_file(c, dir.file("jobs.qvs"));
    viewer tool({"--fast", "--exit-at-end", "--jobs", dir.file("jobs.qvs")});
    ws_client client(tool.port(), tool.origin());
    ASSERT_TRUE(client.accepted()) << client.answer();
    // A viewer that comes late gets the newest frame: the last may hold only the jobs
    // that end after the first. The first frame holds every job. Paused, the seek
    // sends that frame alone, which no newer frame can then replace before it goes.
    client.send_text("pause");
    client.send_text("seek 1");
    ws_message m = client.read_frame();
    for (int i = 0; i < 50 && m.head().frame != 1; ++i) m = client.read_frame();
    ASSERT_EQ(m.head().frame, 1u);
    const std::size_t n = m.head().points;
    ASSERT_GT(n, 0u);
    std::set<std::uint16_t> jobs;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = 48 + 24 * n + 2 * i;
        jobs.insert(static_cast<std::uint16_t>(static_cast<unsigned char>(m.payload[at]) |
                                               static_cast<unsigned char>(m.payload[at + 1]) << 8));
    }
    EXPECT_EQ(jobs, (std::set<std::uint16_t>{0, 1, 2}));
    // The status names the jobs, for the page's legend (the status comes a few times a second).
    bool named = false;
    for (int i = 0; i < 20 && !named; ++i) {
        const ws_message status = client.read();
        named =
            status.opcode == 1 && status.payload.find("\"jobs\":[\"scan1\",\"scan2\",\"scan3\"]") != std::string::npos;
    }
    EXPECT_TRUE(named);
    // Played on, the stream ends and the tool with it once the viewer has gone.
    client.send_text("play");
    client.close();
    EXPECT_EQ(tool.wait(), 0) << tool.rest_of_output();
}

TEST_F(ViewProtocol, ALiveStreamThatStallsIsShownWaitingThenFailedWithTheLibrarysMessage)
{
    tervox_test::tool_process server("tervox-serve", {"--port", "0", "--clients", "1", "--time-limit", "30",
                                                      "--stall-after", "2000000", "--quiet", scan()});
    std::string port;
    for (std::string line = server.read_line(); !line.empty(); line = server.read_line()) {
        if (line.find("listening on ") == std::string::npos) continue;
        port = line.substr(line.rfind(':') + 1);
        break;
    }
    ASSERT_FALSE(port.empty());
    viewer tool({"--exit-at-end", "kelm://127.0.0.1:" + port + "/current?timeout=2;retries=0"});
    ws_client client(tool.port(), tool.origin());
    ASSERT_TRUE(client.accepted()) << client.answer();
    // The states in the order the status messages tell them, each once.
    std::vector<std::string> states;
    std::string failure;
    while (failure.empty()) {
        const ws_message m = client.read();
        ASSERT_NE(m.opcode, 8) << "closed before the failure";
        if (m.opcode != 1) continue;
        const std::size_t at = m.payload.find("\"state\":\"");
        const std::string state = m.payload.substr(at + 9, m.payload.find('"', at + 9) - at - 9);
        if (states.empty() || states.back() != state) states.push_back(state);
        if (state == "failed") failure = m.payload;
    }
    // A viewer may come while the stream is still being opened.
    if (!states.empty() && states.front() == "connecting") states.erase(states.begin());
    EXPECT_EQ(states, (std::vector<std::string>{"connected", "waiting", "failed"}));
    EXPECT_NE(failure.find("timed out after 2 s"), std::string::npos) << failure;
    client.close();
    EXPECT_EQ(tool.wait(), 1);
    EXPECT_NE(tool.rest_of_output().find("failed: kelm_rconnection: timed out"), std::string::npos);
}
