// Reads a large simulated stream through tervox_point3dstream_read and prints points
// per second next to the rate of a plain read of the same file from the page cache,
// and the peak resident memory.
//
//   run_point_stream [million_points (default 50)] [batch (default 100000)] [file]
//
// The stream is generated once into the file (a temporary one by default) and kept
// when a file is named.

#include "tervox.h"

#include "simulator/scanner_simulator.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#if defined(__unix__)
#include <sys/resource.h>
#endif

namespace {

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peak_rss_kib()
{
#if defined(__unix__)
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
#else
    return -1;
#endif
}

double plain_read_mb_per_s(const std::string& path, std::uintmax_t bytes)
{
    std::vector<char> buffer(1 << 20);
    const auto start = std::chrono::steady_clock::now();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    unsigned long sum = 0;
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0;) sum += static_cast<unsigned char>(buffer[n - 1]);
    std::fclose(f);
    const double s = seconds_since(start);
    if (sum == 1) std::puts("");  // keeps the loop
    return static_cast<double>(bytes) / 1e6 / s;
}

} // namespace

int main(int argc, char** argv)
{
    const double million = argc > 1 ? std::atof(argv[1]) : 50.0;
    const std::uint32_t batch = argc > 2 ? static_cast<std::uint32_t>(std::atol(argv[2])) : 100000;
    const bool keep = argc > 3;
    const std::string path = keep ? argv[3] : (std::filesystem::temp_directory_path() / "tervox-bench-points.qvs").string();
    if (million <= 0 || batch == 0) {
        std::fprintf(stderr, "usage: run_point_stream [million_points] [batch] [file]\n");
        return 2;
    }

    tervox_sim::scanner_config config;
    config.frames = 10;
    config.shots_per_line = 1000;
    // About 0.9 targets per shot in the default room.
    config.lines_per_frame = static_cast<unsigned>(million * 1e6 / 0.9 / config.frames / config.shots_per_line) + 1;
    config.record_truth = false;
    if (!std::filesystem::exists(path)) {
        const auto start = std::chrono::steady_clock::now();
        tervox_sim::simulate_to_file(config, path);
        std::printf("simulated %s in %.1f s\n", path.c_str(), seconds_since(start));
    }
    const auto bytes = std::filesystem::file_size(path);
    plain_read_mb_per_s(path, bytes);  // into the page cache
    const double read_rate = plain_read_mb_per_s(path, bytes);

    std::vector<float> xyz(3 * static_cast<std::size_t>(batch));
    std::vector<point_attributes> attributes(batch);
    std::vector<std::uint64_t> times(batch);
    point3dstream_handle h = nullptr;
    if (tervox_point3dstream_open(path.c_str(), 0, &h) != 0) {
        char text[512];
        std::uint32_t n = 0;
        tervox_get_last_error(text, sizeof text, &n);
        std::fprintf(stderr, "open failed: %s\n", text);
        return 1;
    }
    const long rss_before = peak_rss_kib();
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t points = 0;
    std::uint32_t frames = 0;
    for (;;) {
        std::uint32_t got = 0;
        std::int32_t end_of_frame = 0;
        if (tervox_point3dstream_read(h, batch, xyz.data(), attributes.data(), times.data(), &got, &end_of_frame) != 0) {
            std::fprintf(stderr, "read failed\n");
            return 1;
        }
        frames += end_of_frame != 0;
        points += got;
        if (got == 0) break;
    }
    const double s = seconds_since(start);
    tervox_point3dstream_close(h);

    std::printf("stream file:            %.1f MB, %llu points, %u frames\n", static_cast<double>(bytes) / 1e6,
                static_cast<unsigned long long>(points), frames);
    std::printf("plain read (page cache): %.0f MB/s\n", read_rate);
    std::printf("point stream:           %.2f M points/s, %.0f MB/s of stream (%.2f s)\n",
                static_cast<double>(points) / 1e6 / s, static_cast<double>(bytes) / 1e6 / s, s);
    std::printf("peak RSS:               %ld KiB before reading, %ld KiB after\n", rss_before, peak_rss_kib());
    if (!keep) std::filesystem::remove(path);
    return 0;
}
