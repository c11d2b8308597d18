// The kelm point stream over loopback against raw loopback TCP of the same bytes,
// measured side by side in one process. Over a simulated recording it runs,
// alternately over several rounds:
//   - kelm: a kelm server on a thread serves the file at full speed, and every point
//     is read through tervox_point3dstream_read from kelm://127.0.0.1:PORT/current;
//   - raw TCP: a bare server on a thread writes the file's bytes to one client, which
//     reads them in pieces of 256 KiB and discards them;
//   - file: the point stream over the file itself, to tell the network's share from
//     the decoding's.
// It prints the medians in MB/s of stream and points/s, and the ratio kelm / raw TCP.
// Every server stops after one client or after its time limit.
//
//   run_kelm_loopback [million_points (default 4)] [rounds (default 5)]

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

stream_pass kelm_pass(const std::string& path, point_batch& batch)
{
    tervox_tools::kelm_server_options options;
    options.stream_file = path;
    options.max_clients = 1;
    options.time_limit = server_time_limit;
    tervox_tools::kelm_server server(options);
    std::thread serving([&] { server.run(); });
    const stream_pass pass = read_point_stream("kelm://" + server.where() + "/current?timeout=10", batch);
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

struct raw_pass {
    std::size_t bytes = 0;
    double seconds = 0;
};

raw_pass raw_tcp_pass(const std::vector<char>& bytes)
{
    const bare_tcp_server server(bytes);
    boost::asio::io_context loop;
    tcp::socket socket(loop);
    socket.connect(server.where());
    std::vector<char> buffer(256 * 1024);
    raw_pass pass;
    const auto start = std::chrono::steady_clock::now();
    boost::system::error_code error;
    while (!error) pass.bytes += socket.read_some(boost::asio::buffer(buffer), error);
    pass.seconds = seconds_since(start);
    return pass;
}

struct figures {
    std::vector<double> kelm_mb, raw_mb, file_mb, ratio;
};

void print_row(const char* name, double mb_per_s, double points_per_byte)
{
    std::printf("%-10s %10.0f %12.2f\n", name, mb_per_s, mb_per_s * points_per_byte);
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
    const std::string path = (std::filesystem::temp_directory_path() / "tervox-bench-kelm-loopback.qvs").string();
    tervox_sim::simulate_to_file(room_scan(million, 10), path);
    const std::vector<char> bytes = file_bytes(path);
    const double megabytes = static_cast<double>(bytes.size()) / 1e6;

    point_batch batch(100000);
    figures f;
    std::uint64_t points = 0;
    for (int r = 0; r < rounds; ++r) {
        const stream_pass kelm = kelm_pass(path, batch);
        const raw_pass raw = raw_tcp_pass(bytes);
        const stream_pass file = read_point_stream(path, batch);
        if (kelm.failed || file.failed || kelm.points != file.points || raw.bytes != bytes.size()) {
            std::fprintf(stderr, "round %d: kelm gave %llu points, the file %llu; raw TCP %zu of %zu bytes\n", r,
                         static_cast<unsigned long long>(kelm.points), static_cast<unsigned long long>(file.points),
                         raw.bytes, bytes.size());
            return 1;
        }
        points = file.points;
        f.kelm_mb.push_back(megabytes / kelm.seconds);
        f.raw_mb.push_back(megabytes / raw.seconds);
        f.file_mb.push_back(megabytes / file.seconds);
        f.ratio.push_back(raw.seconds / kelm.seconds);
    }

    const double points_per_byte = static_cast<double>(points) / static_cast<double>(bytes.size());
    std::printf("medians of %d rounds, %.1f MB of stream, %.2f M points\n", rounds, megabytes,
                static_cast<double>(points) / 1e6);
    std::printf("%-10s %10s %12s\n", "path", "MB/s", "M points/s");
    print_row("kelm", median(f.kelm_mb), points_per_byte);
    print_row("raw TCP", median(f.raw_mb), points_per_byte);
    print_row("file", median(f.file_mb), points_per_byte);
    std::printf("kelm / raw TCP: %.3f\n", median(f.ratio));
    std::filesystem::remove(path);
    return 0;
}
