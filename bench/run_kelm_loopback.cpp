// The kelm client over loopback against raw loopback TCP of the same bytes,
// measured side by side in one process. A kelm server on a thread serves a
// simulated recording at full speed, in chunks of 64 KiB that each carry an
// acknowledge and a continuation token (the client acknowledges every chunk).
// Alternately over several rounds:
//   - kelm bytes: the client connection alone, drained in reads of 64 KiB;
//   - raw TCP: a bare server on a thread writes the file's bytes to one client, which
//     reads them in pieces of 256 KiB and discards them;
//   - kelm points: every point read through tervox_point3dstream_read from
//     kelm://127.0.0.1:PORT/current;
//   - file points: the point stream over the file itself, to tell the network's
//     share from the decoding's.
// It prints the medians in MB/s of stream and points/s, the ratio of the client to
// raw TCP beside its goal, and what the network costs the point stream.
// Every server stops after one client or after its time limit.
//
//   run_kelm_loopback [million_points (default 4)] [rounds (default 5)]

#include "connection/kelm_rconnection.h"
#include "kelm_server.h"
#include "run_helpers.h"

#include <utility> // Boost 1.74's Asio headers use std::exchange without including it.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace bench_run;
using boost::asio::ip::tcp;

constexpr auto server_time_limit = std::chrono::seconds(60);

std::vector<char> file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The client takes each chunk's bytes at least as fast as a bare TCP read would, or it
// is the client's own work that holds the stream up.
constexpr double goal_of_raw_tcp = 0.5;
constexpr std::uint32_t connection_read = 65536;

tervox_tools::kelm_server_options serving(const std::string& path)
{
    tervox_tools::kelm_server_options options;
    options.stream_file = path;
    options.encoding = "chunked";
    options.chunk_size = 65536;
    options.acknowledge_every = 1;
    options.continuation_every = 1;
    options.max_clients = 1;
    options.time_limit = server_time_limit;
    return options;
}

stream_pass kelm_pass(const std::string& path, point_batch& batch)
{
    tervox_tools::kelm_server server(serving(path));
    std::thread serving([&] { server.run(); });
    const stream_pass pass = read_point_stream("kelm://" + server.where() + "/current?timeout=10", batch);
    serving.join();
    return pass;
}

struct byte_pass {
    std::size_t bytes = 0;
    double seconds = 0;
    bool failed = false;
};

byte_pass kelm_bytes_pass(const std::string& path, std::vector<char>& buffer)
{
    tervox_tools::kelm_server server(serving(path));
    std::thread serving([&] { server.run(); });
    byte_pass pass;
    try {
        tessel::kelm_rconnection connection("kelm://" + server.where() + "/current?timeout=10", "");
        const auto start = std::chrono::steady_clock::now();
        connection.open();
        while (const std::uint32_t k = connection.readsome(buffer.data(), connection_read)) pass.bytes += k;
        pass.seconds = seconds_since(start);
        connection.close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelm bytes: %s\n", e.what());
        pass.failed = true;
    }
    serving.join();
    return pass;
}

// Writes all bytes to the first client and closes; the loop ends with the time limit at the latest.
class bare_tcp_server {
public:
    explicit bare_tcp_server(const std::vector<char>& bytes) : bytes_(bytes)
    {
        acceptor_.async_accept(client_, [this](const boost::system::error_code& error) {
            if (error) return;
            boost::asio::async_write(client_, boost::asio::buffer(bytes_),
                                     [this](const boost::system::error_code&, std::size_t) { client_.close(); });
        });
        serving_ = std::thread([this] { loop_.run_for(server_time_limit); });
    }
    ~bare_tcp_server() { serving_.join(); }
    bare_tcp_server(const bare_tcp_server&) = delete;
    bare_tcp_server& operator=(const bare_tcp_server&) = delete;

    tcp::endpoint where() const { return acceptor_.local_endpoint(); }

private:
    const std::vector<char>& bytes_;
    boost::asio::io_context loop_;
    tcp::acceptor acceptor_{loop_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)};
    tcp::socket client_{loop_};
    std::thread serving_;
};

byte_pass raw_tcp_pass(const std::vector<char>& bytes)
{
    const bare_tcp_server server(bytes);
    boost::asio::io_context loop;
    tcp::socket socket(loop);
    socket.connect(server.where());
    std::vector<char> buffer(256 * 1024);
    byte_pass pass;
    const auto start = std::chrono::steady_clock::now();
    boost::system::error_code error;
    while (!error) pass.bytes += socket.read_some(boost::asio::buffer(buffer), error);
    pass.seconds = seconds_since(start);
    return pass;
}

struct figures {
    std::vector<double> bytes_mb, raw_mb, kelm_mb, file_mb, bytes_ratio, points_ratio;
};

void print_row(const char* name, double mb_per_s, double points_per_byte)
{
    std::printf("%-12s %10.0f %12.2f\n", name, mb_per_s, mb_per_s * points_per_byte);
}

} // namespace

int main(int argc, char** argv)
{
    const double million = argc > 1 ? std::atof(argv[1]) : 4.0;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (million <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: run_kelm_loopback [million_points] [rounds]\n");
        return 2;
    }
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("tervox-bench-kelm-loopback-" + std::to_string(std::random_device{}()) + ".qvs"))
                                 .string();
    tervox_sim::simulate_to_file(room_scan(million, 10), path);
    const std::vector<char> bytes = file_bytes(path);
    const double megabytes = static_cast<double>(bytes.size()) / 1e6;

    point_batch batch(100000);
    std::vector<char> buffer(connection_read);
    figures f;
    std::uint64_t points = 0;
    for (int r = 0; r < rounds; ++r) {
        const byte_pass kelm_bytes = kelm_bytes_pass(path, buffer);
        const byte_pass raw = raw_tcp_pass(bytes);
        const stream_pass kelm = kelm_pass(path, batch);
        const stream_pass file = read_point_stream(path, batch);
        if (kelm_bytes.failed || kelm.failed || file.failed || kelm.points != file.points ||
            raw.bytes != bytes.size() || kelm_bytes.bytes != bytes.size()) {
            std::fprintf(stderr,
                         "round %d: kelm gave %llu points, the file %llu; raw TCP %zu, the kelm client %zu of %zu "
                         "bytes\n",
                         r, static_cast<unsigned long long>(kelm.points), static_cast<unsigned long long>(file.points),
                         raw.bytes, kelm_bytes.bytes, bytes.size());
            return 1;
        }
        points = file.points;
        f.bytes_mb.push_back(megabytes / kelm_bytes.seconds);
        f.raw_mb.push_back(megabytes / raw.seconds);
        f.kelm_mb.push_back(megabytes / kelm.seconds);
        f.file_mb.push_back(megabytes / file.seconds);
        f.bytes_ratio.push_back(raw.seconds / kelm_bytes.seconds);
        f.points_ratio.push_back(file.seconds / kelm.seconds);
    }

    const double points_per_byte = static_cast<double>(points) / static_cast<double>(bytes.size());
    std::printf("medians of %d rounds, %.1f MB of stream, %.2f M points, chunks of 64 KiB with tokens, each "
                "acknowledged\n",
                rounds, megabytes, static_cast<double>(points) / 1e6);
    std::printf("%-12s %10s %12s\n", "path", "MB/s", "M points/s");
    print_row("kelm bytes", median(f.bytes_mb), points_per_byte);
    print_row("raw TCP", median(f.raw_mb), points_per_byte);
    print_row("kelm points", median(f.kelm_mb), points_per_byte);
    print_row("file points", median(f.file_mb), points_per_byte);
    const double ratio = median(f.bytes_ratio);
    std::printf("kelm bytes / raw TCP:     %.3f (goal >= %.1f: %s)\n", ratio, goal_of_raw_tcp,
                ratio >= goal_of_raw_tcp ? "met" : "NOT met");
    std::printf("kelm points / file points: %.3f (the point stream's decoding bounds kelm points / raw TCP at "
                "%.3f)\n",
                median(f.points_ratio), median(f.file_mb) / median(f.raw_mb));
    std::filesystem::remove(path);
    return 0;
}
