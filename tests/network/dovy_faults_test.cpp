// A point stream over dovy from a sender with faults (tervox-send as a subprocess,
// real sockets on loopback): what arrives is read as the same bytes in a file would
// be, the points before the damage are the stream's first ones, every failure has a
// message, and no wait outlasts the URI's timeout.

// The test links the library's static parts: the exported functions are called
// directly, not through a DLL's import table.
#if !defined(TERVOX_STATIC)
#define TERVOX_STATIC
#endif
#include "interface/tervox.h"

#include "point_stream_reader.h"
#include "simulator/scanner_simulator.h"
#include "support/temp_dir.h"
#include "support/tool_process.h"
#include "support/udp_ports.h"
#include "support/under_wine.h"

#include <utility>

#include <boost/asio/ip/udp.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using tervox_test::free_udp_port;
using tervox_test::point_stream_outcome;
using tervox_test::udp_port_taken;
using tervox_test::read_point_stream;
using udp = boost::asio::ip::udp;
using steady = std::chrono::steady_clock;

namespace {

const std::string preamble("\x10\x00\x00\x00\x00\x00\x00\x0BQuorvant", 16);
constexpr std::size_t datagram_size = 1000;
constexpr std::size_t position_and_attributes = 3 * sizeof(float) + 16;

using tervox_test::udp_loopback;

// Datagram n (from 1) of the stream's bytes after the preamble.
std::string datagram(const std::string& body, std::size_t n)
{
    return body.substr((n - 1) * datagram_size, datagram_size);
}
std::size_t start_of(std::size_t n) { return (n - 1) * datagram_size; }

std::string complemented(std::string bytes)
{
    for (char& c : bytes) c = static_cast<char>(~c);
    return bytes;
}

// Sends an empty datagram, which ends a dovy stream, to the port unless released in
// time: a receiver that ignored its timeout gets out of its wait.
class rescuer {
public:
    rescuer(std::uint16_t port, std::chrono::seconds limit)
        : thread_([this, port, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (released_.wait_for(lock, limit, [this] { return done_; })) return;
              boost::asio::io_context loop;
              udp::socket socket(loop, udp::v4());
              socket.send_to(boost::asio::buffer("", 0), udp_loopback(port));
          })
    {}
    ~rescuer()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        released_.notify_one();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool done_ = false;
    std::thread thread_;
};

class DovyFaults : public ::testing::Test {
protected:
    DovyFaults()
    {
        tervox_sim::scanner_config config;
        config.frames = 2;
        config.lines_per_frame = 40;
        config.shots_per_line = 100;
        tervox_sim::simulate_to_file(config, stream_file());
        const std::string stream = tervox_test::read_file(stream_file());
        EXPECT_EQ(stream.substr(0, preamble.size()), preamble);
        body_ = stream.substr(preamble.size());
        whole_ = read_point_stream(stream_file());
    }

    std::string stream_file() const { return dir_.file("scan.kxt"); }

    // The points of a file that holds the preamble and these bytes.
    point_stream_outcome read_as_file(const std::string& bytes) const
    {
        const std::string path = dir_.file("as_file.kxt");
        tervox_test::write_file(path, preamble + bytes);
        return read_point_stream(path);
    }

    // The stream sent by tervox-send with the arguments, read from a receiver with the
    // URI's query; a receiver whose port another program took is tried again.
    point_stream_outcome over_dovy(const std::vector<std::string>& sender_arguments, const std::string& query,
                                   tervox_test::tool_result& sent) const
    {
        for (int attempt = 0;; ++attempt) {
            const std::uint16_t port = free_udp_port();
            std::thread sending([&] {
                const auto give_up = steady::now() + std::chrono::seconds(5);
                while (!udp_port_taken(port) && steady::now() < give_up)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                std::vector<std::string> arguments = {"--to",   "127.0.0.1:" + std::to_string(port),
                                                      "--size", std::to_string(datagram_size),
                                                      "--rate", "4M"};
                arguments.insert(arguments.end(), sender_arguments.begin(), sender_arguments.end());
                arguments.push_back(stream_file());
                sent = tervox_test::run_tool("tervox-send", arguments, std::chrono::seconds(20));
            });
            point_stream_outcome outcome;
            {
                const rescuer rescue(port, std::chrono::seconds(10));
                outcome = read_point_stream("dovy://127.0.0.1:" + std::to_string(port) + "?" + query);
            }
            sending.join();
            const std::string& failure = outcome.opened ? std::string() : outcome.failures.at(0);
            if (!tervox_test::port_stolen(failure) || attempt == 2) return outcome;
        }
    }

    tervox_test::temp_dir dir_;
    std::string body_;
    point_stream_outcome whole_;
};

struct fault_case {
    std::string name;
    std::vector<std::string> sender_arguments;
    // The stream bytes after the preamble that reach the reader.
    std::function<std::string(const std::string& body)> received;
    // The bytes before this one arrive undamaged; npos: all of them.
    std::size_t undamaged;
    // The damage is inside the stream: the library reads on after it to the stream's end.
    bool reads_on = false;
    // The sender falls silent: the stream ends with the timeout instead of cleanly.
    bool times_out = false;
    // The sender sends from a second loopback address.
    bool needs_second_address = false;
};

constexpr bool reads_on = true;
constexpr bool times_out = true;

constexpr std::size_t all = std::string::npos;
constexpr std::size_t n = 30; // the damaged datagram

std::vector<fault_case> fault_cases()
{
    const std::string at = std::to_string(n);
    return {
        {"none", {}, [](const std::string& b) { return b; }, all},
        {"drop",
         {"--drop", at},
         [](std::string b) { return b.erase(start_of(n), datagram_size); },
         start_of(n),
         reads_on},
        {"duplicate",
         {"--duplicate", at},
         [](std::string b) { return b.insert(start_of(n + 1), datagram(b, n)); },
         start_of(n + 1),
         reads_on},
        {"reorder",
         {"--reorder", at},
         [](const std::string& b) {
             return b.substr(0, start_of(n)) + datagram(b, n + 1) + datagram(b, n) + b.substr(start_of(n + 2));
         },
         start_of(n),
         reads_on},
        {"junk",
         {"--junk", at},
         [](std::string b) { return b.insert(start_of(n), complemented(datagram(b, n))); },
         start_of(n),
         reads_on},
        {"oversize", {"--oversize", at}, [](const std::string& b) { return b; }, all},
        {"empty", {"--empty", at}, [](const std::string& b) { return b.substr(0, start_of(n)); }, start_of(n)},
        {"lost end", {"--no-end"}, [](const std::string& b) { return b; }, all, false, times_out},
        {"lose from",
         {"--lose-from", at},
         [](const std::string& b) { return b.substr(0, start_of(n)); },
         start_of(n),
         false,
         times_out},
        {"second sender, another port", {"--second-sender", "127.0.0.1"}, [](const std::string& b) { return b; }, all},
        {"second sender, another address",
         {"--second-sender", "127.0.0.2"},
         [](const std::string& b) { return b; },
         all,
         false,
         false,
         true},
    };
}

bool second_loopback_address_works()
{
#if defined(_WIN32)
    return false; // Windows answers on 127.0.0.1 alone; wine reports every loopback sender as 127.0.0.1
#else
    return !tervox_test::under_wine();
#endif
}

} // namespace

TEST_F(DovyFaults, WhatArrivesIsReadAsTheSameBytesInAFileAndNothingWaitsPastTheTimeout)
{
    ASSERT_TRUE(whole_.ended && whole_.failures.empty());
    ASSERT_GT(whole_.points.size(), 5000u);
    ASSERT_GT(body_.size(), start_of(n + 2) + 65507) << "the oversized datagram holds stream bytes";
    for (const fault_case& c : fault_cases()) {
        SCOPED_TRACE(c.name);
        if (c.needs_second_address && !second_loopback_address_works()) continue;
        const std::string received = c.received(body_);
        const point_stream_outcome expected = read_as_file(received);
        tervox_test::tool_result sent;
        // The timeout bounds the wait for the first datagram too: a sender started under
        // wine on a busy machine may take more than a second to send it.
        const point_stream_outcome live = over_dovy(c.sender_arguments, c.times_out ? "timeout=2" : "timeout=5", sent);
        EXPECT_EQ(sent.exit_code, 0) << sent.err;
        if (!live.opened) {
            ADD_FAILURE() << live.failures.at(0);
            continue;
        }

        if (c.times_out) {
            // The last point of a shot waits for the next shot, which a sender that fell silent never sends.
            EXPECT_TRUE(tervox_test::is_prefix(live.points, expected.points) &&
                        live.points.size() + 1 >= expected.points.size())
                << live.points.size() << " points, " << expected.points.size() << " from the same bytes in a file";
        } else {
            EXPECT_TRUE(live.points == expected.points)
                << live.points.size() << " points, " << expected.points.size() << " from the same bytes in a file";
        }
        const std::size_t undamaged_points = read_as_file(body_.substr(0, c.undamaged)).points.size();
        const std::vector<std::string> before_damage(
            live.points.begin(), live.points.begin() + std::min(undamaged_points, live.points.size()));
        EXPECT_TRUE(tervox_test::is_prefix(before_damage, whole_.points))
            << "the points before the damage are the stream's first ones";
        if (c.reads_on) {
            // The time stamps after a stretch that went back in time may be a counter period later.
            EXPECT_EQ(live.points.back().substr(0, position_and_attributes),
                      whole_.points.back().substr(0, position_and_attributes))
                << "read on to the stream's end";
        }
        for (const std::string& failure : live.failures) EXPECT_FALSE(failure.empty());

        std::vector<std::string> failures = expected.failures;
        // The file of what arrived ends inside a packet, which its last read reports; the
        // live stream waits for the rest of that packet instead, until the timeout.
        if (c.times_out && !failures.empty() && failures.back().find("input ends inside a packet") != std::string::npos)
            failures.pop_back();
        if (c.times_out) failures.push_back("dovy_rconnection: no datagram came to 127.0.0.1:");
        if (live.failures.size() != failures.size()) {
            ADD_FAILURE() << live.failures.size() << " failures, " << failures.size()
                          << " expected; the last: " << (live.failures.empty() ? "(none)" : live.failures.back());
            continue;
        }
        for (std::size_t k = 0; k < failures.size(); ++k)
            EXPECT_EQ(live.failures[k].rfind(failures[k], 0), 0u) << live.failures[k] << "\nfile: " << failures[k];
        EXPECT_EQ(live.ended, !c.times_out);
        if (c.times_out) {
            EXPECT_NE(live.failures.back().find(" within 2 s (timeout=2)"), std::string::npos) << live.failures.back();
            EXPECT_GE(live.longest_call, std::chrono::milliseconds(1800));
        }
        EXPECT_LT(live.longest_call, c.times_out ? std::chrono::milliseconds(4000) : std::chrono::milliseconds(7000));
    }
}

// Nothing can cancel the open, since the caller has no handle yet: the timeout bounds it.
TEST_F(DovyFaults, AnOpenThatNoDatagramReachesFailsAfterTheTimeout)
{
    std::string where;
    point3dstream_handle handle = &handle; // the open writes a null handle first
    int status = 0;
    steady::duration took{};
    // A receiver whose port another program took first is tried again on another.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::uint16_t port = free_udp_port();
        where = "127.0.0.1:" + std::to_string(port);
        const auto start = steady::now();
        {
            const rescuer rescue(port, std::chrono::seconds(5));
            status = tervox_point3dstream_open(("dovy://" + where + "?timeout=0.3").c_str(), 0, &handle);
        }
        took = steady::now() - start;
        if (!tervox_test::port_stolen(tervox_test::library_last_error())) break;
    }
    EXPECT_EQ(status, -1);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(tervox_test::library_last_error(),
              "dovy_rconnection: no datagram came to " + where + " within 0.3 s (timeout=0.3)");
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::milliseconds(2500));
}

// The sender falls silent inside the stream; the reader waits with nothing in flight.
TEST_F(DovyFaults, AFirstCancelEndsAStreamThatWaitsWithNothingInFlight)
{
    std::uint16_t port = 0;
    std::atomic<bool> sender_done{false};
    tervox_test::tool_result sent;
    std::thread sending;
    point3dstream_handle handle = nullptr;
    // A receiver whose port another program took first is tried again on another.
    for (int attempt = 0;; ++attempt) {
        port = free_udp_port();
        sender_done = false;
        sending = std::thread([&, port] {
            const auto give_up = steady::now() + std::chrono::seconds(5);
            while (!udp_port_taken(port) && steady::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            sent = tervox_test::run_tool("tervox-send",
                                         {"--to", "127.0.0.1:" + std::to_string(port), "--size",
                                          std::to_string(datagram_size), "--lose-from", "100", stream_file()},
                                         std::chrono::seconds(20));
            sender_done = true;
        });
        if (tervox_point3dstream_open(("dovy://127.0.0.1:" + std::to_string(port) + "?timeout=5").c_str(), 0,
                                      &handle) == 0)
            break;
        const std::string failure = tervox_test::library_last_error();
        sending.join();
        if (!tervox_test::port_stolen(failure) || attempt == 2) FAIL() << failure;
    }
    std::thread stopping([&] {
        while (!sender_done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(tervox_point3dstream_cancel(handle), -1); // the cancel functions return -1 in every case
    });
    std::vector<std::string> points;
    std::vector<float> xyz(3 * 100);
    std::vector<point_attributes> attributes(100);
    std::vector<std::uint64_t> times(100);
    int status = 0;
    std::uint32_t got = 0;
    const auto start = steady::now();
    const rescuer rescue(port, std::chrono::seconds(8));
    for (int reads = 0; reads < 100000; ++reads) {
        std::int32_t end_of_frame = 0;
        status =
            tervox_point3dstream_read(handle, 100, xyz.data(), attributes.data(), times.data(), &got, &end_of_frame);
        if (status != 0 || (got == 0 && end_of_frame == 0)) break;
        for (std::uint32_t i = 0; i < got; ++i) {
            std::string point(reinterpret_cast<const char*>(&xyz[3 * i]), 3 * sizeof(float));
            point.append(reinterpret_cast<const char*>(&attributes[i]), sizeof(point_attributes));
            point.append(reinterpret_cast<const char*>(&times[i]), sizeof(std::uint64_t));
            points.push_back(point);
        }
    }
    const auto took = steady::now() - start;
    stopping.join();
    sending.join();
    tervox_point3dstream_close(handle);
    EXPECT_EQ(status, 0) << tervox_test::library_last_error();
    EXPECT_EQ(got, 0u) << "the stream ended";
    EXPECT_LT(took, std::chrono::seconds(4)) << "the cancel came before the timeout";
    EXPECT_GT(points.size(), 1000u);
    EXPECT_TRUE(tervox_test::is_prefix(points, whole_.points));
    EXPECT_EQ(sent.exit_code, 0) << sent.err;
}
