// Handles used from several threads through the exported functions: a cancel may
// meet a read or a close at any moment, and a call that holds a handle keeps a
// close (and a second call) on another thread away from it.

#include "interface/tervox.h"

#include "simulator/byte_sink.h"
#include "simulator/packet_builder.h"
#include "simulator/single_stream.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sys/stat.h>
#endif

namespace {

std::string last_error_text()
{
    char buffer[512];
    std::uint32_t length = 0;
    tervox_get_last_error(buffer, sizeof buffer, &length);
    return buffer;
}

std::string stream_of_shots(std::uint32_t shots)
{
    std::string bytes;
    tervox_sim::string_sink sink(bytes);
    tervox_sim::single_stream s(sink);
    for (std::uint32_t i = 0; i < shots; ++i) {
        s.write(tervox_sim::packet_builder("laser_shot_2angles").set("systime", i));
        s.write(tervox_sim::packet_builder("echo").set("range", 1000).set("amplitude", 10u));
    }
    s.finish();
    return bytes;
}

} // namespace

// Cancels that are still under way when the handle is closed keep the stream alive
// until they are done; those that come after the close are refused.
TEST(HandleThreads, CancelsThatMeetACloseNeverUseAFreedStream)
{
    tervox_test::temp_dir dir;
    const std::string path = dir.file("scan.qvs");
    tervox_test::write_file(path, stream_of_shots(100));

    for (int round = 0; round < 50; ++round) {
        point3dstream_handle h = nullptr;
        ASSERT_EQ(tervox_point3dstream_open(path.c_str(), 0, &h), 0) << last_error_text();
        std::atomic<bool> go = false;
        std::vector<std::thread> cancellers;
        for (int t = 0; t < 4; ++t)
            cancellers.emplace_back([&] {
                while (!go.load()) std::this_thread::yield();
                for (int i = 0; i < 100; ++i) EXPECT_EQ(tervox_point3dstream_cancel(h), -1);
            });
        go = true;
        // A cancel does not hold the handle against a close.
        EXPECT_EQ(tervox_point3dstream_close(h), 0) << last_error_text();
        for (auto& t : cancellers) t.join();
        EXPECT_EQ(tervox_point3dstream_close(h), -1);
    }
}

// A read that waits for data holds its handle: a close and a second read from another
// thread are refused while it waits, a cancel is not, and the close succeeds once the
// read is done. The stream comes through a pipe whose writer holds it open.
TEST(HandleThreads, AReadThatWaitsKeepsACloseAndASecondReadAway)
{
#ifdef _WIN32
    GTEST_SKIP() << "named pipes of the file system are POSIX";
#else
    std::signal(SIGPIPE, SIG_IGN);
    tervox_test::temp_dir dir;
    const std::string fifo = dir.file("stream.qvs");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string bytes = stream_of_shots(20000);

    std::promise<void> written;
    std::promise<void> finish;
    std::thread writer([&, done = finish.get_future()] {
        std::ofstream out(fifo, std::ios::binary); // waits for the reader's open
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        written.set_value();
        done.wait();
    });
    point3dstream_handle h = nullptr;
    const int opened = tervox_point3dstream_open(fifo.c_str(), 0, &h);

    // The read wants more points than the stream holds, so it ends only at the end of
    // input, which comes when the writer lets go. A read refused because the probe
    // below held the handle at that moment tries again.
    std::atomic<bool> finishing = false;
    std::thread reader([&] {
        if (opened != 0) return;
        std::uint32_t got = 0;
        std::int32_t end_of_frame = 0;
        while (tervox_point3dstream_read(h, 1u << 30, nullptr, nullptr, nullptr, &got, &end_of_frame) != 0 &&
               !finishing.load()) {}
    });
    const auto let_go = [&] {
        finishing = true;
        finish.set_value();
        writer.join();
        reader.join();
    };
    if (opened != 0) {
        let_go();
        FAIL() << last_error_text();
    }

    // From here on the read has all bytes but what the pipe holds, and it waits for more.
    // An add of nothing takes the handle as a read does; refused, the read holds it.
    written.get_future().wait();
    while (tervox_point3dstream_add_demultiplexer(h, nullptr, nullptr, nullptr) == 0) std::this_thread::yield();
    const std::string in_use = "handle is in use by a call on another thread";
    EXPECT_EQ(last_error_text(), "tervox_point3dstream_add_demultiplexer: " + in_use);
    EXPECT_EQ(tervox_point3dstream_close(h), -1);
    EXPECT_EQ(last_error_text(), "tervox_point3dstream_close: " + in_use);
    std::uint32_t got = 0;
    std::int32_t end_of_frame = 0;
    EXPECT_EQ(tervox_point3dstream_read(h, 1, nullptr, nullptr, nullptr, &got, &end_of_frame), -1);
    EXPECT_EQ(last_error_text(), "tervox_point3dstream_read: " + in_use);
    EXPECT_EQ(tervox_point3dstream_cancel(h), -1);
    EXPECT_EQ(last_error_text(), "tervox_point3dstream_read: " + in_use) << "the cancel was delivered";

    let_go();
    EXPECT_EQ(tervox_point3dstream_close(h), 0) << last_error_text();
#endif
}
