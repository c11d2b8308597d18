// Bytes per second of hostile streams through the point stream's exported functions,
// each next to the figure of an ordinary recording of about the same size.
//
// Every stream is written once into the temporary folder (removed at exit) and read
// from the page cache to its end. A read that fails is read on, as a caller that
// skips damage would; failed_reads counts them. A stream that fails again and again
// at the same position is given up (stuck is 1, and the figure is not a whole
// stream's), so that no stream can keep the benchmark from ending.

#include "hostile_streams.h"

#include "interface/tervox.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::size_t stream_bytes = std::size_t{4} << 20;
constexpr std::uint32_t batch_points = 10000;

// A stream file in the temporary folder, removed when the program ends.
class stream_file {
public:
    stream_file(const std::string& kind, const std::string& bytes)
        : path_((std::filesystem::temp_directory_path() /
                 ("tervox-bench-hostile-" + kind + "-" + std::to_string(std::random_device{}()) + ".qvs"))
                    .string()),
          size_(bytes.size())
    {
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        if (!file) throw std::runtime_error("cannot create " + path_);
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        if (std::fclose(file) != 0 || !written) throw std::runtime_error("cannot write " + path_);
    }
    ~stream_file()
    {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    stream_file(const stream_file&) = delete;
    stream_file& operator=(const stream_file&) = delete;

    std::string uri() const { return "file:" + path_; }
    std::size_t size() const { return size_; }

private:
    std::string path_;
    std::size_t size_;
};

std::string last_error()
{
    char text[1024];
    std::uint32_t length = 0;
    if (tervox_get_last_error(text, sizeof text, &length) != 0) return {};
    return std::string(text, std::min<std::size_t>(length, sizeof text));
}

struct read_outcome {
    std::uint64_t points = 0;
    std::uint64_t failed_reads = 0;
    bool stuck = false;
};

// Decides when failing reads have stopped making progress. A failure text that ends
// in " at <byte>" names the stream position, so the same such text again means the
// same position. Texts without a position can repeat on different packets: for
// them only the total bound holds, one failure per word of the stream, since a
// failure that moves on takes at least a start word.
class failure_watch {
public:
    explicit failure_watch(std::size_t stream_bytes) : most_failures_(stream_bytes / 4 + 1) {}

    // True when the stream should be given up after this failure.
    bool stuck_after(std::string text)
    {
        ++failures_;
        same_place_ = text == previous_ && names_position(text) ? same_place_ + 1 : 0;
        previous_ = std::move(text);
        return same_place_ == same_place_limit || failures_ > most_failures_;
    }
    void read_succeeded()
    {
        same_place_ = 0;
        previous_.clear();
    }
    std::uint64_t failures() const { return failures_; }

private:
    static constexpr int same_place_limit = 16;

    static bool names_position(const std::string& text)
    {
        const std::size_t at = text.rfind(" at ");
        return at != std::string::npos && at + 4 < text.size() &&
               text.find_first_not_of("0123456789", at + 4) == std::string::npos;
    }

    std::uint64_t most_failures_;
    std::uint64_t failures_ = 0;
    int same_place_ = 0;
    std::string previous_;
};

// Reads the stream to its end, reading on after each failure.
read_outcome read_to_end(const stream_file& file, std::vector<float>& xyz)
{
    point3dstream_handle handle = nullptr;
    if (tervox_point3dstream_open(file.uri().c_str(), 0, &handle) != 0)
        throw std::runtime_error("cannot open " + file.uri() + ": " + last_error());
    read_outcome outcome;
    failure_watch watch(file.size());
    for (;;) {
        std::uint32_t got = 0;
        std::int32_t end_of_frame = 0;
        if (tervox_point3dstream_read(handle, batch_points, xyz.data(), nullptr, nullptr, &got, &end_of_frame) != 0) {
            if (watch.stuck_after(last_error())) {
                outcome.stuck = true;
                break;
            }
            continue;
        }
        watch.read_succeeded();
        outcome.points += got;
        // The end: nothing delivered, and no frame ended either.
        if (got == 0 && end_of_frame == 0) break;
    }
    outcome.failed_reads = watch.failures();
    tervox_point3dstream_close(handle);
    return outcome;
}

// The ordinary stream's figure, once it has run, for the rows after it.
double ordinary_mb_per_s = 0;

void read_stream(benchmark::State& state, const stream_file& file, bool ordinary)
{
    std::vector<float> xyz(3 * batch_points);
    read_outcome outcome;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) outcome = read_to_end(file, xyz);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const auto bytes = static_cast<std::int64_t>(file.size()) * static_cast<std::int64_t>(state.iterations());
    state.SetBytesProcessed(bytes);
    const double mb_per_s = static_cast<double>(bytes) / 1e6 / seconds;
    if (ordinary) ordinary_mb_per_s = mb_per_s;
    state.counters["MB/s"] = mb_per_s;
    if (ordinary_mb_per_s > 0) state.counters["ordinary_MB/s"] = ordinary_mb_per_s;
    state.counters["stream_MB"] = static_cast<double>(file.size()) / 1e6;
    state.counters["points"] = static_cast<double>(outcome.points);
    state.counters["failed_reads"] = static_cast<double>(outcome.failed_reads);
    state.counters["stuck"] = outcome.stuck ? 1 : 0;
}

// The stream files by benchmark name, removed at exit.
std::map<std::string, std::unique_ptr<stream_file>> files;

// Each stream is made when its benchmark first runs, so a filtered run makes only its own.
void register_stream(const std::string& name, std::function<std::string(std::size_t)> make, bool ordinary = false)
{
    benchmark::RegisterBenchmark(name.c_str(),
                                 [name, make, ordinary](benchmark::State& state) {
                                     auto& file = files[name];
                                     if (!file) file = std::make_unique<stream_file>(name, make(stream_bytes));
                                     read_stream(state, *file, ordinary);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

const int registered = [] {
    register_stream("ordinary_recording", tervox_bench::ordinary_recording, true);
    register_stream("high_versions", tervox_bench::high_version_packets);
    register_stream("short_id_headers", tervox_bench::short_id_headers);
    register_stream("endless_packets", tervox_bench::endless_packets);
    register_stream("start_like_words", tervox_bench::start_like_words);
    register_stream("tiny_chunks_many_jobs", tervox_bench::tiny_chunks_many_jobs);
    return 0;
}();

} // namespace
