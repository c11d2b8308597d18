// Reads a large simulated stream through tervox_point3dstream_read and prints points
// per second next to the rate of a plain read of the same file from the page cache,
// and the peak resident memory.
//
//   run_point_stream [million_points (default 50)] [batch (default 100000)] [file]
//
// The stream is generated once into the file (a temporary one by default) and kept
// when a file is named.

#include "simulator/scanner_simulator.h"

#include "run_helpers.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace bench_run;

double plain_read_mb_per_s(const std::string& path, std::uintmax_t bytes)
{
    return static_cast<double>(bytes) / 1e6 / plain_read_seconds(path);
}

} // namespace

int main(int argc, char** argv)
{
    const double million = argc > 1 ? std::atof(argv[1]) : 50.0;
    const std::uint32_t batch = argc > 2 ? static_cast<std::uint32_t>(std::atol(argv[2])) : 100000;
    const bool keep = argc > 3;
    const std::string path =
        keep ? argv[3] : (std::filesystem::temp_directory_path() / "tervox-bench-points.qvs").string();
    if (million <= 0 || batch == 0) {
        std::fprintf(stderr, "usage: run_point_stream [million_points] [batch] [file]\n");
        return 2;
    }

    const tervox_sim::scanner_config config = room_scan(million, 10);
    if (!std::filesystem::exists(path)) {
        const auto start = std::chrono::steady_clock::now();
        tervox_sim::simulate_to_file(config, path);
        std::printf("simulated %s in %.1f s\n", path.c_str(), seconds_since(start));
    }
    const auto bytes = std::filesystem::file_size(path);
    plain_read_mb_per_s(path, bytes); // into the page cache
    const double read_rate = plain_read_mb_per_s(path, bytes);

    point_batch arrays(batch);
    const long rss_before = peak_rss_kib();
    const stream_pass pass = read_point_stream(path, arrays);
    if (pass.failed) return 1;
    const std::uint64_t points = pass.points;
    const std::uint32_t frames = pass.frames;
    const double s = pass.seconds;

    std::printf("stream file:            %.1f MB, %llu points, %u frames\n", static_cast<double>(bytes) / 1e6,
                static_cast<unsigned long long>(points), frames);
    std::printf("plain read (page cache): %.0f MB/s\n", read_rate);
    std::printf("point stream:           %.2f M points/s, %.0f MB/s of stream (%.2f s)\n",
                static_cast<double>(points) / 1e6 / s, static_cast<double>(bytes) / 1e6 / s, s);
    std::printf("peak RSS:               %ld KiB before reading, %ld KiB after\n", rss_before, peak_rss_kib());
    if (!keep) std::filesystem::remove(path);
    return 0;
}
