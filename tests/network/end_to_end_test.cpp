// Points read live over kelm and dovy equal the points read from the same stream file.

// The test links the library's static parts: the exported functions are called
// directly, not through a DLL's import table.
#if !defined(TERVOX_STATIC)
#define TERVOX_STATIC
#endif
#include "interface/tervox.h"

#include "dovy_sender.h"
#include "kelm_server.h"
#include "simulator/scanner_simulator.h"
#include "support/temp_dir.h"
#include "support/udp_ports.h"

#include <utility>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

// The text runs up to its terminating zero within the fixed buffer; the reported length is
// required by the call but not used.
std::string last_error()
{
    char text[2048];
    std::uint32_t length = 0;
    tervox_get_last_error(text, sizeof text, &length);
    return text;
}

// Every point and frame end that a point stream delivers, as bytes to compare. A
// failed open fails the test, or is given to open_failure when that is not null.
std::string read_points(const std::string& uri, std::size_t& points, std::string* open_failure = nullptr)
{
    point3dstream_handle handle = nullptr;
    if (tervox_point3dstream_open(uri.c_str(), 0, &handle) != 0) {
        if (open_failure == nullptr)
            ADD_FAILURE() << uri << ": " << last_error();
        else
            *open_failure = last_error();
        return {};
    }
    // At most 500 points a read. Positions take three floats a point, so the buffer holds 1500
    // floats beside 500 attributes and 500 times.
    constexpr std::uint32_t want = 500;
    std::vector<float> xyz(3 * want);
    std::vector<point_attributes> attributes(want);
    std::vector<std::uint64_t> times(want);
    std::string all;
    // Set only after a successful open: on a failed one the caller's value stays as it was, so
    // callers start it at 0.
    points = 0;
    for (int reads = 0; reads < 1000000; ++reads) {
        std::uint32_t got = 0;
        std::int32_t end_of_frame = 0;
        if (tervox_point3dstream_read(handle, want, xyz.data(), attributes.data(), times.data(), &got, &end_of_frame) !=
            0) {
            ADD_FAILURE() << uri << ": " << last_error();
            break;
        }
        // A read without points can still report a frame end, so only no points together with no
        // frame end stops the loop.
        if (got == 0 && end_of_frame == 0) break;
        // Each read adds all its positions, then all its attributes, then all its times, then one
        // mark. The result therefore also depends on how the points are divided into reads: two
        // streams compare equal only if every read returns the same count and the same frame end.
        // A read of 2 points adds 24 bytes of positions and later 16 bytes of times.
        all.append(reinterpret_cast<const char*>(xyz.data()), 3 * sizeof(float) * got);
        all.append(reinterpret_cast<const char*>(attributes.data()), sizeof(point_attributes) * got);
        all.append(reinterpret_cast<const char*>(times.data()), sizeof(std::uint64_t) * got);
        all += end_of_frame != 0 ? 'F' : '-';
        points += got;
    }
    tervox_point3dstream_close(handle);
    return all;
}

// The test framework builds a new fixture for each test, so each one has its own directory, its
// own simulated scan and an expectation read from the file by the same function that later reads
// the live stream.
class EndToEnd : public ::testing::Test {
protected:
    EndToEnd()
    {
        tervox_sim::scanner_config config;
        // 2 frames of 20 lines of 60 shots make 2400 shots, small enough to simulate anew for each
        // test.
        config.frames = 2;
        config.lines_per_frame = 20;
        config.shots_per_line = 60;
        tervox_sim::scanner_simulator simulator(config);
        tervox_sim::file_sink sink(file_);
        simulator.run(sink);
        sink.close();
        expected_ = read_points(file_, expected_points_);
    }

    // Must stay before file_, whose initialiser calls it: members are built in the order of
    // declaration, and all of them before the constructor's body runs.
    tervox_test::temp_dir dir_;
    std::string file_ = dir_.file("scan.kxt");
    std::string expected_;
    std::size_t expected_points_ = 0;
};

} // namespace

TEST_F(EndToEnd, PointsOverKelmEqualThePointsOfTheFile)
{
    // A failed read of the file gives an empty expectation, which an empty live stream would
    // match; this stops the test before that.
    ASSERT_GT(expected_points_, 1000u);
    for (const std::string query : {"", "?encoding=plain"}) {
        tervox_tools::kelm_server_options options;
        options.stream_file = file_;
        // 4093 is 1 more than a multiple of 4, so the ends of full chunks move through the word:
        // 4093, 8186 and 12279 leave remainders 1, 2 and 3.
        options.chunk_size = 4093; // chunks that end inside packets and words
        options.continuation_every = 1;
        options.max_clients = 1;
        options.time_limit = std::chrono::seconds(20);
        tervox_tools::kelm_server server(options);
        std::thread serving([&] { server.run(); });
        std::size_t points = 0;
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both binary strings on a
        // mismatch.
        EXPECT_TRUE(read_points("kelm://" + server.where() + "/current" + query, points) == expected_) << query;
        EXPECT_EQ(points, expected_points_);
        serving.join();
    }
}

TEST_F(EndToEnd, PointsOverKelmSurviveAReset)
{
    tervox_tools::kelm_server_options options;
    options.stream_file = file_;
    options.chunk_size = 8192;
    options.continuation_every = 1;
    // 30001 lies in the fourth chunk of 8192 bytes and one byte past a four-byte boundary, so the
    // cut comes inside both.
    options.reset_after = 30001;
    options.max_clients = 2;
    options.time_limit = std::chrono::seconds(20);
    tervox_tools::kelm_server server(options);
    std::thread serving([&] { server.run(); });
    std::size_t points = 0;
    EXPECT_TRUE(read_points("kelm://" + server.where() + "/current", points) == expected_);
    EXPECT_EQ(points, expected_points_);
    serving.join();
    // Two clients prove that the reset led to a reconnect; without this check the test would also
    // pass if the connection had never broken.
    EXPECT_EQ(server.clients_served(), 2u);
}

TEST_F(EndToEnd, PointsOverDovyEqualThePointsOfTheFile)
{
    // A receiver whose port another program took first is tried again on another.
    for (int attempt = 0;; ++attempt) {
        const std::uint16_t port = tervox_test::free_udp_port();
        std::atomic<bool> done{false};
        std::thread sending([&] {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            // Datagrams sent before the receiver has bound its port would be lost, so the sender
            // waits for it, but at most 5 seconds: if the open fails, this thread must still end
            // to be joined.
            while (!tervox_test::udp_port_taken(port) && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            tervox_tools::dovy_send_options options;
            options.stream_file = file_;
            options.to_port = port;
            options.datagram_size = 1400;
            tervox_tools::send_stream(options);
            // Should any datagram have been lost, more empty ones end the stream,
            // so that the reader fails instead of waiting for ever.
            options.keep_preamble = true;
            options.stream_file = dir_.file("empty");
            tervox_test::write_file(options.stream_file, "");
            // At most 100 rounds of 100 ms, about 10 seconds; done ends them early once the reader
            // has returned.
            for (int i = 0; i < 100 && !done; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                tervox_tools::send_stream(options);
            }
        });
        std::size_t points = 0;
        std::string open_failure;
        const std::string got = read_points("dovy://127.0.0.1:" + std::to_string(port), points, &open_failure);
        // Set before the join, or the sender would go through all its remaining rounds first. The
        // join must come before the next attempt, because the thread refers to this attempt's port
        // and flag.
        done = true;
        sending.join();
        // Attempts 0 and 1 may be repeated, attempt 2 is the last. Any other open failure, or a
        // third stolen port, falls through and is reported by the next check.
        if (tervox_test::port_stolen(open_failure) && attempt < 2) continue;
        EXPECT_EQ(open_failure, "");
        EXPECT_TRUE(got == expected_);
        EXPECT_EQ(points, expected_points_);
        return;
    }
}

namespace {

// The points of a point stream as bytes (positions, attributes, times), without frame marks.
struct point_bytes {
    std::string all;
    std::size_t count = 0;
};

// Stores the points one after another, each with its position, attributes and time together. The
// bytes then do not depend on the sizes of the reads, and the first points of a stream are a
// prefix of its bytes, which the cancel test relies on.
void append_points(point_bytes& to, const std::vector<float>& xyz, const std::vector<point_attributes>& attributes,
                   const std::vector<std::uint64_t>& times, std::uint32_t got)
{
    for (std::uint32_t i = 0; i < got; ++i) {
        to.all.append(reinterpret_cast<const char*>(&xyz[3 * i]), 3 * sizeof(float));
        to.all.append(reinterpret_cast<const char*>(&attributes[i]), sizeof(point_attributes));
        to.all.append(reinterpret_cast<const char*>(&times[i]), sizeof(std::uint64_t));
    }
    to.count += got;
}

// Reads a point stream to its end; cancel_after_points > 0 asks for the stop once that
// many points have arrived.
point_bytes read_point_bytes(const std::string& uri, std::size_t cancel_after_points)
{
    point_bytes result;
    point3dstream_handle handle = nullptr;
    if (tervox_point3dstream_open(uri.c_str(), 0, &handle) != 0) {
        ADD_FAILURE() << uri << ": " << last_error();
        return result;
    }
    // Small batches let the count be checked often: with full reads it goes 64, 128, 192, 256, so
    // a limit of 200 triggers after the fourth.
    constexpr std::uint32_t want = 64;
    std::vector<float> xyz(3 * want);
    std::vector<point_attributes> attributes(want);
    std::vector<std::uint64_t> times(want);
    bool cancelled = false;
    for (int reads = 0; reads < 1000000; ++reads) {
        std::uint32_t got = 0;
        std::int32_t end_of_frame = 0;
        if (tervox_point3dstream_read(handle, want, xyz.data(), attributes.data(), times.data(), &got, &end_of_frame) !=
            0) {
            ADD_FAILURE() << uri << ": " << last_error();
            break;
        }
        append_points(result, xyz, attributes, times, got);
        if (got == 0 && end_of_frame == 0) break;
        // Asked for once only, since a second cancel is the hard stop that makes a read fail.
        // Reading then goes on, to collect what the soft stop still delivers.
        if (!cancelled && cancel_after_points > 0 && result.count >= cancel_after_points) {
            EXPECT_EQ(tervox_point3dstream_cancel(handle), -1);
            cancelled = true;
        }
    }
    tervox_point3dstream_close(handle);
    return result;
}

} // namespace

TEST_F(EndToEnd, ACancelOnAFlowingKelmStreamEndsItAtAPacketWithEveryPointCorrect)
{
    const point_bytes whole = read_point_bytes(file_, 0);
    ASSERT_GT(whole.count, 1000u);
    tervox_tools::kelm_server_options options;
    options.stream_file = file_;
    options.chunk_size = 1000;
    options.rate = 400000; // bytes per second: the stream is still flowing when the stop comes
    options.max_clients = 1;
    options.time_limit = std::chrono::seconds(20);
    tervox_tools::kelm_server server(options);
    std::thread serving([&] { server.run(); });
    const point_bytes live = read_point_bytes("kelm://" + server.where() + "/current", 200);
    // Joined before the assertions below: a failing ASSERT leaves the function, and destroying a
    // thread that is still joinable terminates the program.
    serving.join();
    EXPECT_GE(live.count, 200u);
    EXPECT_LT(live.count, whole.count) << "the stream ended early";
    ASSERT_LE(live.all.size(), whole.all.size());
    EXPECT_TRUE(whole.all.compare(0, live.all.size(), live.all) == 0)
        << "the delivered points are the stream's first ones";
}

TEST_F(EndToEnd, ASecondCancelWakesAReadBlockedOnAStalledKelmStream)
{
    tervox_tools::kelm_server_options options;
    options.stream_file = file_;
    options.stall_after = 20000;
    options.max_clients = 1;
    // Longer than the 3 seconds allowed below, so a read that ended only because the server gave
    // up would not pass.
    options.time_limit = std::chrono::seconds(8);
    tervox_tools::kelm_server server(options);
    std::thread serving([&] { server.run(); });
    point3dstream_handle handle = nullptr;
    ASSERT_EQ(tervox_point3dstream_open(("kelm://" + server.where() + "/current").c_str(), 0, &handle), 0)
        << last_error();
    std::atomic<bool> read_returned{false};
    std::thread stopping([&] {
        // The first pause lets the reader use up the data and block; the second gives the soft
        // stop time to show that it does not wake the read.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        tervox_point3dstream_cancel(handle); // a waiting read is not ended by the soft stop
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(read_returned.load());
        tervox_point3dstream_cancel(handle); // the hard stop wakes it
    });
    const auto start = std::chrono::steady_clock::now();
    std::vector<float> xyz(3 * 100000);
    int status = 0;
    for (;;) {
        std::uint32_t got = 0;
        std::int32_t end_of_frame = 0;
        // Only positions are requested. The first reads may deliver points that came before the
        // stall, so the loop goes on until one fails or brings none.
        status = tervox_point3dstream_read(handle, 100000, xyz.data(), nullptr, nullptr, &got, &end_of_frame);
        if (status != 0 || got == 0) break;
    }
    read_returned = true;
    // Taken before the join, so that it measures the reads alone; the two pauses put the expected
    // value near 600 ms.
    const auto waited = std::chrono::steady_clock::now() - start;
    // The other thread still uses the handle for its cancels, so it must finish before the close.
    stopping.join();
    EXPECT_EQ(status, -1) << "an aborted read fails";
    EXPECT_LT(waited, std::chrono::seconds(3));
    tervox_point3dstream_close(handle);
    serving.join();
}
