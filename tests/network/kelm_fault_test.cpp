// Points over kelm from servers that misbehave, read through the exported
// functions: whatever the fault, the points delivered are the stream's first
// points exactly (all of them where a resume mends the break), a failure
// carries a message that names the server, and nothing waits beyond the
// timeout that the URI gives.

#if !defined(TERVOX_STATIC)
#define TERVOX_STATIC
#endif
#include "interface/tervox.h"
#include "network_helpers.h"
#include "point_reading.h"
#include "scripted_peer.h"
#include "server_thread.h"
#include "simulator/scanner_simulator.h"
#include "support/temp_dir.h"
#include "support/under_wine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

using tervox_test::read_point_stream;
using tervox_test::server_thread;
using tervox_test::stream_outcome;
using tervox_tools::kelm_server_options;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t megabyte = 1000000;
// Time that a failing stream may take beyond its timeout: reading the megabyte
// before a fault took 4.8 s under ThreadSanitizer on a busy two-core machine. A
// stream that hangs runs into the server's 30 s limit, far beyond it.
constexpr auto slack = 10s;

class KelmFaults : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = std::make_unique<tervox_test::temp_dir>();
        file_ = dir_->file("scan.qvs");
        tervox_sim::scanner_config config;
        config.frames = 2; // about 2.2 MB and 70000 points
        tervox_sim::scanner_simulator simulator(config);
        tervox_sim::file_sink sink(file_);
        simulator.run(sink);
        sink.close();
        whole_ = read_point_stream(file_, 10000);
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static kelm_server_options serving()
    {
        kelm_server_options options;
        options.stream_file = file_;
        options.chunk_size = 10000; // a fault at 1 MB falls between chunks
        options.max_clients = 1;
        options.time_limit = 30s;
        return options;
    }

    // The points delivered are the stream's first ones, each of them exact.
    static void expect_prefix(const stream_outcome& live, const std::string& what)
    {
        ASSERT_LE(live.points.size(), whole_.points.size()) << what;
        EXPECT_TRUE(whole_.points.compare(0, live.points.size(), live.points) == 0) << what << ": not a prefix";
    }

    static std::unique_ptr<tervox_test::temp_dir> dir_;
    static std::string file_;
    static stream_outcome whole_;
};

std::unique_ptr<tervox_test::temp_dir> KelmFaults::dir_;
std::string KelmFaults::file_;
stream_outcome KelmFaults::whole_;

// What a caller that reads on after failures gets: the points, every failure's
// message, and whether a read gave the end (it stops after ten failures).
struct reading_on {
    std::string points;
    std::size_t count = 0;
    std::vector<std::string> failures;
    bool ended = false;
};

reading_on read_on(const std::string& uri)
{
    reading_on outcome;
    point3dstream_handle handle = nullptr;
    if (tervox_point3dstream_open(uri.c_str(), 0, &handle) != 0) {
        outcome.failures.push_back(tervox_test::last_error());
        return outcome;
    }
    constexpr std::uint32_t batch = 10000;
    std::vector<float> xyz(3 * batch);
    std::vector<point_attributes> attributes(batch);
    std::vector<std::uint64_t> times(batch);
    while (outcome.failures.size() < 10) {
        std::uint32_t got = 0;
        std::int32_t end_of_frame = 0;
        if (tervox_point3dstream_read(handle, batch, xyz.data(), attributes.data(), times.data(), &got,
                                      &end_of_frame) != 0) {
            outcome.failures.push_back(tervox_test::last_error());
            continue;
        }
        for (std::uint32_t i = 0; i < got; ++i) {
            outcome.points.append(reinterpret_cast<const char*>(&xyz[3 * i]), 3 * sizeof(float));
            outcome.points.append(reinterpret_cast<const char*>(&attributes[i]), sizeof(point_attributes));
            outcome.points.append(reinterpret_cast<const char*>(&times[i]), sizeof(std::uint64_t));
        }
        outcome.count += got;
        if (got == 0 && end_of_frame == 0) {
            outcome.ended = true;
            break;
        }
    }
    tervox_point3dstream_close(handle);
    return outcome;
}

struct fault_case {
    const char* name;
    std::function<void(kelm_server_options&)> fault;
    const char* query;
    // A part of the failure's message; empty: the whole stream arrives.
    std::string message;
    std::chrono::milliseconds timeout;
};

const fault_case faults[] = {
    {"accepts and says nothing", [](kelm_server_options& o) { o.mute = true; }, "?timeout=0.5",
     "timed out after 0.5 s (timeout=0.5) waiting for the status line from the kelm server 127.0.0.1:", 500ms},
    {"sends its status line too slowly", [](kelm_server_options& o) { o.slow_lines = 200ms; }, "?timeout=1",
     "timed out after 1 s (timeout=1) waiting for the status line from the kelm server 127.0.0.1:", 1000ms},
    {"stalls after 1 MB", [](kelm_server_options& o) { o.stall_after = megabyte; }, "?timeout=0.5",
     "timed out after 0.5 s (timeout=0.5) waiting for stream data from the kelm server 127.0.0.1:", 500ms},
    {"closes after 1 MB", [](kelm_server_options& o) { o.close_after = megabyte; }, "",
     "closed the connection before the end of the chunked stream", 0ms},
    {"resets after 1 MB", [](kelm_server_options& o) { o.reset_after = megabyte; }, "",
     "Connection reset by peer (kelm server 127.0.0.1:", 0ms},
    // The bytes of the garbage are quoted, escaped.
    {"sends garbage after 1 MB", [](kelm_server_options& o) { o.garbage_after = megabyte; }, "?timeout=5",
     "sent a line that is no chunk header (no size, \"EOF\" or \"ERROR\"): \\x80\\x81\\x82", 5000ms},
    {"sends empty chunks after 1 MB", [](kelm_server_options& o) { o.empty_chunks_after = megabyte; }, "?timeout=0.5",
     "timed out after 0.5 s (timeout=0.5) waiting for stream data from the kelm server", 500ms},
    // Without a timeout: the bytes that open examines are bounded.
    {"sends nothing but empty chunks", [](kelm_server_options& o) { o.empty_chunks_after = 0; }, "",
     "bytes of chunk headers and no stream data from the kelm server 127.0.0.1:", 0ms},
    {"sends endless data without a stream",
     [](kelm_server_options& o) {
         o.encoding = "plain";
         o.garbage_after = 0;
     },
     "?timeout=5", "", 5000ms},
    {"resets after 1 MB, with resume tokens",
     [](kelm_server_options& o) {
         o.reset_after = megabyte;
         o.continuation_every = 1;
         o.max_clients = 2;
     },
     "?timeout=5;retry-pause=0.05", "", 5000ms},
    {"closes after 1 MB, with resume tokens",
     [](kelm_server_options& o) {
         o.close_after = megabyte;
         o.continuation_every = 1;
         o.max_clients = 2;
     },
     "?timeout=5;retry-pause=0.05", "", 5000ms},
    // The first resume is answered with offset 0 and the bytes from the token on:
    // none of them are taken, and the next reconnect resumes where the stream broke.
    {"does not confirm the first resume",
     [](kelm_server_options& o) {
         o.reset_after = megabyte;
         o.continuation_every = 1;
         o.unconfirmed_resumes = 1;
         o.max_clients = 3;
     },
     "?timeout=5;retry-pause=0.05", "", 5000ms},
    {"confirms no resume",
     [](kelm_server_options& o) {
         o.reset_after = megabyte;
         o.continuation_every = 1;
         o.unconfirmed_resumes = 100;
         o.max_clients = 3;
     },
     "?timeout=5;retries=2;retry-pause=0.05",
     "after 2 reconnects without data (retries=2); last error: Required continuation missing! The kelm server "
     "127.0.0.1:",
     5000ms},
};

// wine's sockets show a reset from its own loopback as the peer closing.
bool names_the_fault(const std::string& message, const fault_case& c)
{
    const bool reset_seen_as_close =
        tervox_test::under_wine() && &c == &faults[4] &&
        message.find("closed the connection before the end of the chunked stream") != std::string::npos;
    return reset_seen_as_close || message.find(c.message) != std::string::npos;
}

} // namespace

TEST_F(KelmFaults, EachFaultGivesAPrefixOfThePointsAndAMessageWithinTheTimeout)
{
    ASSERT_FALSE(whole_.failed) << whole_.message;
    ASSERT_GT(whole_.count, 50000u);
    for (const auto& c : faults) {
        auto options = serving();
        c.fault(options);
        server_thread server(options);
        const stream_outcome live = read_point_stream(server.uri("/current") + c.query, 10000);
        expect_prefix(live, c.name);
        EXPECT_LT(live.took, c.timeout + slack) << c.name;
        if (std::string_view(c.name) == "sends endless data without a stream") {
            // What the framing makes of it is its own affair: here only that open ends.
            EXPECT_TRUE(live.failed) << c.name;
            EXPECT_FALSE(live.message.empty()) << c.name;
        } else if (c.message.empty()) {
            EXPECT_FALSE(live.failed) << c.name << ": " << live.message;
            EXPECT_EQ(live.count, whole_.count) << c.name;
        } else {
            EXPECT_TRUE(live.failed) << c.name;
            EXPECT_TRUE(names_the_fault(live.message, c)) << c.name << ": " << live.message;
        }
    }
}

// A failed read hands over the points it had copied and fails the next one,
// so the batch size changes nothing in what a failing stream delivers. (Not a
// reset: the reset throws away what the client had received and not yet read,
// so what arrives depends on the timing.)
TEST_F(KelmFaults, TheBatchSizeDoesNotChangeWhatAFailingStreamDelivers)
{
    const fault_case* chosen[] = {&faults[3], &faults[2], &faults[5], &faults[6]};
    for (const fault_case* c : chosen) {
        std::size_t first_count = 0;
        for (const std::uint32_t batch : {1u, 10000u, 100000u}) {
            auto options = serving();
            c->fault(options);
            server_thread server(options);
            const stream_outcome live = read_point_stream(server.uri("/current") + c->query, batch);
            const std::string what = std::string(c->name) + ", batch " + std::to_string(batch);
            expect_prefix(live, what);
            EXPECT_TRUE(live.failed) << what;
            EXPECT_NE(live.message.find(c->message), std::string::npos) << what << ": " << live.message;
            EXPECT_GT(live.count, 10000u) << what;
            if (batch == 1) first_count = live.count;
            EXPECT_EQ(live.count, first_count) << what;
        }
    }
}

// A server that asks for an acknowledgement of every chunk and reads none: the
// client's acknowledgements back up, and the data must flow on regardless (a
// client stuck behind an acknowledgement fails on its timeout instead of hanging).
TEST_F(KelmFaults, AcknowledgementsThatAreNeverReadHoldUpNothing)
{
    auto options = serving();
    options.chunk_size = 64;
    options.acknowledge_every = 1;
    options.ignore_acknowledgements = true;
    // Some 34000 chunk headers: slow under the sanitizers on a busy machine.
    options.time_limit = 90s;
    server_thread server(options);
    const stream_outcome live = read_point_stream(server.uri("/current?timeout=5"), 10000);
    // The server is stopped, not awaited: its session waits for the client's close,
    // which can stay queued behind the unread acknowledgements (a receive queue shrunk
    // while the connection was open may never reopen on loopback).
    EXPECT_FALSE(live.failed) << live.message;
    EXPECT_EQ(live.count, whole_.count);
    EXPECT_TRUE(live.points == whole_.points);
}

// The server is gone for 1.5 s after the cut: the reconnects back off and the
// stream resumes once it is back, losing nothing.
TEST_F(KelmFaults, AResumeWaitsOutAServerThatIsDownForAWhile)
{
    auto options = serving();
    options.reset_after = megabyte;
    options.continuation_every = 1;
    auto first = std::make_unique<server_thread>(options);
    const std::string uri = first->uri("/current?timeout=5;retry-pause=0.2");
    options.port = first->server().port();
    options.reset_after = kelm_server_options::never;
    std::unique_ptr<server_thread> second;
    std::thread restarting([&] {
        first->join(); // it stops after its one client
        std::this_thread::sleep_for(1500ms);
        second = std::make_unique<server_thread>(options);
    });
    const stream_outcome live = read_point_stream(uri, 10000);
    restarting.join();
    EXPECT_FALSE(live.failed) << live.message << " after " << live.took.count();
    EXPECT_EQ(live.count, whole_.count);
    EXPECT_TRUE(live.points == whole_.points);
}

// A server that takes every resume and drops it at once: after `retries`
// reconnects without a byte the stream fails with the last error, instead of
// reconnecting for ever.
TEST_F(KelmFaults, AResumeThatNeverProgressesGivesUpWithTheLastError)
{
    std::ifstream in(file_, std::ios::binary);
    const std::string stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t sent = 200000;
    tervox_test::scripted_peer peer(
        [&](tervox_test::peer_socket& socket, int connection) {
            const std::string request = socket.read_line();
            if (connection == 0) {
                // A chunk that announces more than it holds, then the close.
                socket.send("CURRENT encoding=chunked\n" + std::to_string(sent + 1000) + "; continuation-token=T\n" +
                            stream.substr(0, sent));
                socket.close();
                return;
            }
            const auto at = request.find("continuation-offset=");
            const std::string offset = request.substr(at + 20, request.find(';', at) - at - 20);
            socket.send("CURRENT encoding=chunked; continuation-token=T; continuation-offset=" + offset + "\n");
            socket.close();
        },
        4);
    const stream_outcome live = read_point_stream(peer.uri("/current?timeout=5;retries=3;retry-pause=0.05"), 10000);
    EXPECT_EQ(peer.finish(), "");
    expect_prefix(live, "dropped resumes");
    EXPECT_GT(live.count, 1000u);
    EXPECT_TRUE(live.failed);
    const std::string server = "the kelm server 127.0.0.1:" + std::to_string(peer.port());
    EXPECT_NE(live.message.find("kelm_rconnection: gave up resuming the stream from " + server +
                                " after 3 reconnects without data (retries=3); last error: kelm_rconnection: " +
                                server + " closed the connection before the end of the chunked stream"),
              std::string::npos)
        << live.message;
    EXPECT_LT(live.took, 5s) << live.message;
}

// A caller that reads on after a failure: the stream ends after it, with its
// first points exact, instead of failing or waiting at the same place for ever.
TEST_F(KelmFaults, ReadsAfterAFailureEnd)
{
    const fault_case* chosen[] = {&faults[3], &faults[4], &faults[5], &faults[12]};
    for (const fault_case* c : chosen) {
        auto options = serving();
        c->fault(options);
        server_thread server(options);
        const reading_on live = read_on(server.uri("/current") + c->query);
        EXPECT_TRUE(live.ended) << c->name;
        ASSERT_EQ(live.failures.size(), 1u) << c->name;
        EXPECT_TRUE(names_the_fault(live.failures[0], *c)) << c->name << ": " << live.failures[0];
        ASSERT_LE(live.count, whole_.count) << c->name;
        EXPECT_TRUE(whole_.points.compare(0, live.points.size(), live.points) == 0) << c->name << ": not a prefix";
    }
}

TEST(KelmUris, NumbersOutOfRangeAreRefusedWithAMessage)
{
    const struct {
        std::string uri, message;
    } cases[] = {
        {"kelm://127.0.0.1:99999/current",
         "Invalid port \"99999\" in \"127.0.0.1:99999\": a port is a number from 0 to 65535."},
        {"kelm://127.0.0.1:80x/current",
         "Invalid port \"80x\" in \"127.0.0.1:80x\": a port is a number from 0 to 65535."},
        {"dovy://127.0.0.1:65536",
         "Invalid port \"65536\" in \"127.0.0.1:65536\": a port is a number from 0 to 65535."},
        {"kelm://127.0.0.1:20001/current?timeout=abc",
         "kelm_rconnection: the URI parameter timeout=abc is not a number of seconds from 0.001 to 31536000"},
        {"kelm://127.0.0.1:20001/current?timeout=-1",
         "kelm_rconnection: the URI parameter timeout=-1 is not a number of seconds from 0.001 to 31536000"},
        {"kelm://127.0.0.1:20001/current?timeout=0",
         "kelm_rconnection: the URI parameter timeout=0 is not a number of seconds from 0.001 to 31536000"},
        {"kelm://127.0.0.1:20001/current?retry-pause=1e3",
         "kelm_rconnection: the URI parameter retry-pause=1e3 is not a number of seconds from 0.001 to 31536000"},
        {"kelm://127.0.0.1:20001/current?retries=many",
         "kelm_rconnection: the URI parameter retries=many is not a number from 0 to 1000000"},
    };
    for (const auto& c : cases) {
        const stream_outcome outcome = read_point_stream(c.uri, 10);
        EXPECT_TRUE(outcome.failed) << c.uri;
        EXPECT_EQ(outcome.message, c.message) << c.uri;
    }
}

// A URI's text goes into a message escaped and cut short, however long it is.
TEST(KelmUris, LongUriTextIsQuotedShort)
{
    const std::string long_text(10000000, '9');
    const std::string cut = std::string(200, '9') + "... (10000000 bytes)";
    const struct {
        std::string uri, message;
    } cases[] = {
        {"kelm://127.0.0.1:" + long_text + "/current",
         "Invalid port \"" + cut + "\" in \"127.0.0.1:" + std::string(190, '9') + "... (10000010 bytes)\""},
        {"kelm://127.0.0.1:20001/current?timeout=" + long_text, "kelm_rconnection: the URI parameter timeout=" + cut},
        {"kelm://127.0.0.1:20001/current?retries=" + long_text, "kelm_rconnection: the URI parameter retries=" + cut},
        {"kelm://" + std::string(10000000, 'h') + ":20001/current",
         "(kelm server " + std::string(200, 'h') + "... (10000000 bytes):20001)"},
        {"dovy://127.0.0.1:0?sender=" + long_text, "dovy_rconnection: invalid sender \"" + cut + "\""},
        {"dovy://127.0.0.1:0?timeout=x" + long_text,
         "dovy_rconnection: the URI parameter timeout=x" + std::string(199, '9')},
        // A valid timeout of a millisecond, written long: the open waits it out.
        {"dovy://127.0.0.1:0?timeout=0.001" + std::string(10000000, '0'),
         " s (timeout=0.001" + std::string(195, '0') + "... (10000005 bytes))"},
    };
    for (const auto& c : cases) {
        point3dstream_handle handle = nullptr;
        EXPECT_NE(tervox_point3dstream_open(c.uri.c_str(), 0, &handle), 0) << c.message;
        std::vector<char> text(65536);
        std::uint32_t length = 0;
        ASSERT_EQ(tervox_get_last_error(text.data(), static_cast<std::uint32_t>(text.size()), &length), 0);
        const std::string message(text.data());
        EXPECT_LT(message.size(), 1000u) << message.substr(0, 1000);
        EXPECT_NE(message.find(c.message), std::string::npos) << message.substr(0, 1000);
    }
}
