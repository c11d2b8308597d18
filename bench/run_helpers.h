#pragma once
// What the whole-process benchmarks share: a clock, the median of rounds, the peak
// resident memory, a simulated recording, a plain read of a file, and a pass over a
// stream through the point stream.

#include "simulator/scanner_simulator.h"
#include "tervox.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#if defined(__unix__)
#include <sys/resource.h>
#endif

namespace bench_run {

inline double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// KiB; -1 where the system does not tell.
inline long peak_rss_kib()
{
#if defined(__unix__)
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
#else
    return -1;
#endif
}

// A scan of the simulator's default room with about million_points points, in lines
// of 1000 shots.
inline tervox_sim::scanner_config room_scan(double million_points, unsigned frames)
{
    tervox_sim::scanner_config config;
    config.frames = frames;
    config.shots_per_line = 1000;
    // About 0.9 targets per shot in the default room.
    config.lines_per_frame =
        static_cast<unsigned>(million_points * 1e6 / 0.9 / config.frames / config.shots_per_line) + 1;
    config.record_truth = false;
    return config;
}

// Seconds to read the whole file in pieces of 1 MiB; 0 when it cannot be opened.
inline double plain_read_seconds(const std::string& path)
{
    std::vector<char> buffer(1 << 20);
    const auto start = std::chrono::steady_clock::now();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    unsigned long sum = 0;
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0;)
        sum += static_cast<unsigned char>(buffer[n - 1]);
    std::fclose(f);
    const double s = seconds_since(start);
    if (sum == 1) std::puts(""); // keeps the loop
    return s;
}

// The caller's arrays of one read.
struct point_batch {
    explicit point_batch(std::uint32_t size) : xyz(3 * static_cast<std::size_t>(size)), attributes(size), times(size) {}
    std::uint32_t size() const { return static_cast<std::uint32_t>(times.size()); }
    std::vector<float> xyz;
    std::vector<point_attributes> attributes;
    std::vector<std::uint64_t> times;
};

struct stream_pass {
    std::uint64_t points = 0;
    std::uint32_t frames = 0;
    double seconds = 0;
    bool failed = false;
};

inline void print_last_error(const char* what)
{
    char text[512];
    std::uint32_t n = 0;
    tervox_get_last_error(text, sizeof text, &n);
    std::fprintf(stderr, "%s failed: %s\n", what, text);
}

// Reads every point of the stream (a file or a URI) through tervox_point3dstream_read
// into the batch, up to its end or its first failure.
inline stream_pass read_point_stream(const std::string& uri, point_batch& batch)
{
    stream_pass pass;
    point3dstream_handle h = nullptr;
    if (tervox_point3dstream_open(uri.c_str(), 0, &h) != 0) {
        print_last_error("open");
        pass.failed = true;
        return pass;
    }
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        std::uint32_t got = 0;
        std::int32_t end_of_frame = 0;
        if (tervox_point3dstream_read(h, batch.size(), batch.xyz.data(), batch.attributes.data(), batch.times.data(),
                                      &got, &end_of_frame) != 0) {
            print_last_error("read");
            pass.failed = true;
            break;
        }
        pass.frames += end_of_frame != 0;
        pass.points += got;
        if (got == 0) break;
    }
    pass.seconds = seconds_since(start);
    tervox_point3dstream_close(h);
    return pass;
}

} // namespace bench_run
