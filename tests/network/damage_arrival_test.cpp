// Damaged recordings read from a file, over kelm and as dovy datagrams: the points
// recovered and the damage reported do not depend on how the bytes arrived. Each
// case reads the same damaged bytes every way, reading on after every failed read,
// and requires the same points (every field) and the same failure messages, the
// positions of the damaged stretches included.

// The test links the library's static parts: the exported functions are called
// directly, not through a DLL's import table.
#if !defined(TERVOX_STATIC)
#define TERVOX_STATIC
#endif
#include "interface/tervox.h"

#include "dovy_sender.h"
#include "point_stream_reader.h"
#include "server_thread.h"
#include "simulator/scanner_simulator.h"
#include "support/temp_dir.h"
#include "support/udp_ports.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using tervox_test::point_stream_outcome;
using steady = std::chrono::steady_clock;

namespace {

struct recording_kind {
    const char* name;
    bool packed;
    unsigned jobs;
    // Where the damage goes. In the single layout, places where the damage meets a
    // judgment that the ends of the reads could sway: a packet that grows to the
    // longest length, one that only the bytes after it show for what it is, one
    // that grows past its length check.
    std::size_t places[2];
};

const recording_kind recording_kinds[] = {
    {"plain", false, 1, {29189, 272406}},
    {"packed", true, 1, {39073, 52840}},
    {"multiplexed", false, 2, {20011, 166111}},
};

// Names the case in test lists.
void PrintTo(const recording_kind& kind, std::ostream* out) { *out << kind.name; }

std::string simulated(const recording_kind& kind)
{
    tervox_sim::scanner_config c;
    c.seed = 11;
    c.frames = 1;
    c.lines_per_frame = 40;
    c.shots_per_line = 250;
    c.packed = kind.packed;
    c.jobs = kind.jobs;
    c.record_truth = false;
    tervox_sim::scanner_simulator sim(c);
    std::string bytes;
    tervox_sim::string_sink sink(bytes);
    sim.run(sink);
    return bytes;
}

struct damage_kind {
    const char* name;
    std::function<std::string(const std::string&, std::size_t at)> apply;
};

const damage_kind damage_kinds[] = {
    {"1 byte lost", [](const std::string& b, std::size_t at) { return b.substr(0, at) + b.substr(at + 1); }},
    {"3 bytes lost", [](const std::string& b, std::size_t at) { return b.substr(0, at) + b.substr(at + 3); }},
    {"2 bytes inserted",
     [](const std::string& b, std::size_t at) { return b.substr(0, at) + std::string(2, '\x5A') + b.substr(at); }},
    {"16 bytes of 0xFF",
     [](const std::string& b, std::size_t at) {
         std::string d = b;
         std::memset(d.data() + at, 0xFF, 16);
         return d;
     }},
};

// What a caller that reads on after failures gets from a job stream: each point
// with its job number first.
point_stream_outcome read_job_stream(const std::string& uri)
{
    point_stream_outcome outcome;
    qvsstream_handle handle = nullptr;
    if (tervox_qvsstream_open(uri.c_str(), 0, 0, nullptr, &handle) != 0) {
        outcome.failures.push_back(tervox_test::library_last_error());
        return outcome;
    }
    outcome.opened = true;
    constexpr std::uint32_t batch = 500;
    std::vector<float> xyz(3 * batch);
    std::vector<point_attributes> attributes(batch);
    std::vector<std::uint64_t> times(batch);
    while (outcome.failures.size() < 1000) {
        std::uint32_t got = 0;
        std::int32_t end_of_frame = 0;
        std::uint16_t job = 0;
        if (tervox_qvsstream_read(handle, batch, xyz.data(), attributes.data(), times.data(), &got, &end_of_frame,
                                  &job) != 0) {
            outcome.failures.push_back(tervox_test::library_last_error());
            continue;
        }
        for (std::uint32_t i = 0; i < got; ++i) {
            std::string point(reinterpret_cast<const char*>(&job), sizeof job);
            point.append(reinterpret_cast<const char*>(&xyz[3 * i]), 3 * sizeof(float));
            point.append(reinterpret_cast<const char*>(&attributes[i]), sizeof(point_attributes));
            point.append(reinterpret_cast<const char*>(&times[i]), sizeof(std::uint64_t));
            outcome.points.push_back(point);
        }
        if (got == 0 && end_of_frame == 0) {
            outcome.ended = true;
            break;
        }
    }
    tervox_qvsstream_close(handle);
    return outcome;
}

using stream_reader = std::function<point_stream_outcome(const std::string& uri)>;

// The file served by a kelm server in chunks that end inside packets and words.
point_stream_outcome over_kelm(const std::string& file, const stream_reader& read)
{
    tervox_tools::kelm_server_options options;
    options.stream_file = file;
    options.chunk_size = 4093;
    options.max_clients = 1;
    options.time_limit = std::chrono::seconds(60);
    tervox_test::server_thread server(options);
    point_stream_outcome outcome = read(server.uri("/current?timeout=10"));
    server.join();
    return outcome;
}

// The file sent as datagrams of datagram_size bytes, paced so that loopback loses none.
point_stream_outcome over_dovy(const std::string& file, std::uint32_t datagram_size, std::string& send_failure)
{
    for (int attempt = 0;; ++attempt) {
        const std::uint16_t port = tervox_test::free_udp_port();
        std::thread sending([&] {
            const auto give_up = steady::now() + std::chrono::seconds(5);
            while (!tervox_test::udp_port_taken(port) && steady::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            tervox_tools::dovy_send_options options;
            options.stream_file = file;
            options.to_port = port;
            options.datagram_size = datagram_size;
            options.rate = 4e6;
            try {
                tervox_tools::send_stream(options);
            } catch (const std::exception& e) {
                send_failure = e.what();
            }
        });
        // A lost end datagram ends the reading with the timeout.
        point_stream_outcome outcome =
            tervox_test::read_point_stream("dovy://127.0.0.1:" + std::to_string(port) + "?timeout=5");
        sending.join();
        const std::string& failure = outcome.opened ? std::string() : outcome.failures.at(0);
        if (!tervox_test::port_stolen(failure) || attempt == 2) return outcome;
    }
}

// The first difference of two outcomes, or empty when they are the same.
std::string difference(const point_stream_outcome& expected, const point_stream_outcome& got)
{
    const std::size_t common = std::min(expected.failures.size(), got.failures.size());
    for (std::size_t k = 0; k < common; ++k)
        if (expected.failures[k] != got.failures[k])
            return "failure " + std::to_string(k) + ": \"" + got.failures[k] + "\" instead of \"" +
                   expected.failures[k] + "\"";
    if (expected.failures.size() != got.failures.size())
        return std::to_string(got.failures.size()) + " failures instead of " +
               std::to_string(expected.failures.size()) +
               "; the last: " + (got.failures.empty() ? "(none)" : got.failures.back());
    std::size_t same = 0;
    while (same < expected.points.size() && same < got.points.size() && expected.points[same] == got.points[same])
        ++same;
    if (same != expected.points.size() || same != got.points.size())
        return std::to_string(got.points.size()) + " points instead of " + std::to_string(expected.points.size()) +
               ", the first " + std::to_string(same) + " the same";
    if (expected.ended != got.ended) return got.ended ? "an end that the file does not have" : "no end";
    return {};
}

class DamageArrival : public ::testing::TestWithParam<recording_kind> {
protected:
    tervox_test::temp_dir dir_;
    const std::string file_ = dir_.file("damaged.qvs");
};

TEST_P(DamageArrival, PointsAndReportsDoNotDependOnHowTheBytesArrived)
{
    const recording_kind& kind = GetParam();
    const std::string recording = simulated(kind);
    // The dovy stream carries the single layout only: the multiplexed one goes over
    // kelm, through the point stream and the job stream.
    struct stream_kind {
        const char* name;
        stream_reader read;
        bool by_dovy;
    };
    std::vector<stream_kind> streams{
        {"points", [](const std::string& uri) { return tervox_test::read_point_stream(uri); }, kind.jobs == 1}};
    if (kind.jobs > 1) streams.push_back({"jobs", read_job_stream, false});
    for (const damage_kind& damage : damage_kinds) {
        for (const std::size_t at : kind.places) {
            SCOPED_TRACE(testing::Message() << damage.name << " at byte " << at);
            tervox_test::write_file(file_, damage.apply(recording, at));
            for (const stream_kind& stream : streams) {
                SCOPED_TRACE(stream.name);
                const stream_reader& read = stream.read;
                const point_stream_outcome from_file = read(file_);
                ASSERT_TRUE(from_file.ended) << (from_file.failures.empty() ? "" : from_file.failures.back());
                std::vector<std::pair<std::string, point_stream_outcome>> arrivals;
                arrivals.emplace_back("kelm", over_kelm(file_, read));
                if (stream.by_dovy) {
                    for (const std::uint32_t size : {1000u, 1472u}) {
                        std::string send_failure;
                        arrivals.emplace_back("dovy " + std::to_string(size), over_dovy(file_, size, send_failure));
                        EXPECT_EQ(send_failure, "");
                    }
                }
                std::string summary;
                for (const auto& [how, outcome] : arrivals) {
                    const std::string differs = difference(from_file, outcome);
                    EXPECT_EQ(differs, "") << how;
                    summary += ", " + how + (differs.empty() ? " the same" : " differs");
                }
                std::printf("%-11s %-6s %-16s at %7zu: %zu points, %zu failures%s\n", kind.name, stream.name,
                            damage.name, at, from_file.points.size(), from_file.failures.size(), summary.c_str());
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Recordings, DamageArrival, ::testing::ValuesIn(recording_kinds),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

} // namespace
