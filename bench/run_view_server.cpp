// The viewer's server against a stream of about 2 million points a second: a
// simulated recording played at the pace of its points' times, thinned to the
// budget, sent to a viewer that reads every message and to one that never reads.
// Prints the stream's rate as read next to its recorded rate, the send rate, the
// frames dropped, and the processor time of the reader and server (the process
// less the reading viewer's thread) as cores.
//
//   run_view_server [million_points (default 20)] [budget (default 1000000)] [file]

#include "simulator/scanner_simulator.h"
#include "stream_reader.h"
#include "view_server.h"

#include "run_helpers.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using namespace bench_run;
namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

double process_cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double thread_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The time span of the recording's points and their number, read through the library.
struct recording_facts {
    std::uint64_t points = 0;
    double seconds = 0;
};

recording_facts look_at(const std::string& path)
{
    recording_facts f;
    point3dstream_handle h = nullptr;
    if (tervox_point3dstream_open(path.c_str(), 0, &h) != 0) return f;
    std::vector<std::uint64_t> times(100000);
    std::uint64_t first = 0, last = 0;
    for (;;) {
        std::uint32_t got = 0;
        std::int32_t end_of_frame = 0;
        if (tervox_point3dstream_read(h, 100000, nullptr, nullptr, times.data(), &got, &end_of_frame) != 0) break;
        if (got == 0) break;
        if (f.points == 0) first = times[0];
        last = times[got - 1];
        f.points += got;
    }
    tervox_point3dstream_close(h);
    f.seconds = static_cast<double>(last - first) * 1e-9;
    return f;
}

struct reading_viewer {
    std::atomic<std::uint64_t> frames{0}, bytes{0}, dropped{0};
    double cpu_seconds = 0;
};

// Reads every message until the status says the stream has ended.
void read_all(std::uint16_t port, reading_viewer& viewer)
{
    net::io_context io;
    beast::websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    const std::string host = "127.0.0.1:" + std::to_string(port);
    ws.set_option(beast::websocket::stream_base::decorator(
        [&](beast::websocket::request_type& r) { r.set(beast::http::field::origin, "http://" + host); }));
    ws.handshake(host, "/stream");
    beast::flat_buffer buffer;
    for (;;) {
        buffer.clear();
        beast::error_code ec;
        ws.read(buffer, ec);
        if (ec) break;
        if (ws.got_text()) {
            const std::string text = beast::buffers_to_string(buffer.data());
            if (text.find("\"state\":\"ended\"") != std::string::npos ||
                text.find("\"state\":\"failed\"") != std::string::npos)
                break;
            continue;
        }
        ++viewer.frames;
        viewer.bytes += buffer.size();
        const auto* head = static_cast<const unsigned char*>(buffer.data().data());
        viewer.dropped = head[20] | head[21] << 8 | head[22] << 16 | static_cast<std::uint32_t>(head[23]) << 24;
    }
    viewer.cpu_seconds = thread_cpu_seconds();
    beast::error_code ignored;
    ws.close(beast::websocket::close_code::normal, ignored);
}

} // namespace

int main(int argc, char** argv)
{
    const double million = argc > 1 ? std::atof(argv[1]) : 20.0;
    const std::uint32_t budget = argc > 2 ? static_cast<std::uint32_t>(std::atol(argv[2])) : 1000000;
    const bool keep = argc > 3;
    const std::string path =
        keep ? argv[3] : (std::filesystem::temp_directory_path() / "tervox-bench-view.qvs").string();
    if (million <= 0 || budget == 0) {
        std::fprintf(stderr, "usage: run_view_server [million_points] [budget] [file]\n");
        return 2;
    }
    // Frames of about 400 000 points; 2.6 million shots a second make about 2 million points
    // (not every shot has a target).
    tervox_sim::scanner_config config = room_scan(million, static_cast<unsigned>(million / 0.4) + 1);
    config.shot_rate_hz = 2.6e6;
    if (!std::filesystem::exists(path)) tervox_sim::simulate_to_file(config, path);
    const recording_facts facts = look_at(path);
    std::printf("recording:        %llu points over %.1f s, %.2f M points/s\n",
                static_cast<unsigned long long>(facts.points), facts.seconds,
                static_cast<double>(facts.points) / facts.seconds / 1e6);

    tervox_view::server_options so;
    so.recording = true;
    so.budget = budget;
    so.source_name = path;
    so.quiet = true;
    tervox_view::view_server server(so);
    tervox_view::reader_options ro;
    ro.uri = path;
    ro.budget = budget;
    ro.batch = 16384;
    tervox_view::stream_reader reader(ro, server);
    server.attach(reader);
    std::thread serving([&] { server.run(); });

    // A viewer that connects and never reads a byte.
    net::io_context io;
    tcp::socket stalled(io);
    stalled.open(tcp::v4());
    stalled.set_option(net::socket_base::receive_buffer_size(4096));
    stalled.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server.port()));
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    const std::string upgrade = "GET /stream HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                                "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    net::write(stalled, net::buffer(upgrade));

    reading_viewer viewer;
    std::thread reading([&] { read_all(server.port(), viewer); });
    // Both viewers are there before the first point is read.
    while (server.counters().viewers < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    const double cpu_before = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    reader.start();
    reading.join();
    const double wall = seconds_since(start);
    const double cpu = process_cpu_seconds() - cpu_before - viewer.cpu_seconds;
    const tervox_view::server_counters c = server.counters();
    reader.stop();
    server.stop();
    serving.join();

    std::printf("played:           %.1f s, %.2f M points/s read\n", wall,
                static_cast<double>(facts.points) / wall / 1e6);
    std::printf("frames:           %llu read, %llu sent (both viewers)\n", static_cast<unsigned long long>(c.frames_in),
                static_cast<unsigned long long>(c.frames_sent));
    std::printf("reading viewer:   %llu frames, %.1f MB/s, %.2f M points/s sent, %llu dropped\n",
                static_cast<unsigned long long>(viewer.frames.load()), static_cast<double>(viewer.bytes) / wall / 1e6,
                static_cast<double>(viewer.bytes) / 27.0 / wall / 1e6,
                static_cast<unsigned long long>(viewer.dropped.load()));
    std::printf("stalled viewer:   %llu frames dropped\n", static_cast<unsigned long long>(c.dropped - viewer.dropped));
    std::printf("reader + server:  %.2f cores (%.1f s of processor time)\n", cpu / wall, cpu);
    if (!keep) std::filesystem::remove(path);
    return 0;
}
