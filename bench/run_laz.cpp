// LAZ output against its goals, in one run: a simulated scan converted by
// tervox-convert to LAS and to LAZ (the whole process, timed), then the LAS file's
// records compressed again in memory by the converter's chunk pipeline on 1, 4 and
// all threads. It prints
//   - the compression rate on one thread (goal: at least 3 M points/s),
//   - the speed-up from 1 to 4 threads (goal: at least 2.5x),
//   - the LAZ file's size against the LAS file's (goal: at most 0.3),
// and the conversions' times for comparison.
//
//   run_laz [million_points (default 10)]

#include "simulator/scanner_simulator.h"

#include "chunk_pipeline.h"
#include "laz_chunk.h"
#include "run_helpers.h"

#include <algorithm>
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
namespace fs = std::filesystem;

// Seconds that the command took; negative when it failed.
double timed(const std::string& command)
{
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return seconds_since(start);
}

std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Seconds to compress the records in chunks on the threads; the compressed bytes go to bytes.
double compress_seconds(const std::string& records, unsigned threads, std::size_t& bytes)
{
    constexpr std::size_t record_bytes = 50;
    const std::size_t points = records.size() / record_bytes;
    const std::size_t chunks = (points + tervox_convert::laz::chunk_points - 1) / tervox_convert::laz::chunk_points;
    bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    tervox_convert::laz::compress_chunks(
        chunks, record_bytes, threads,
        {[&](std::size_t k, std::string& chunk) {
             const std::size_t first = k * tervox_convert::laz::chunk_points;
             const std::size_t count = std::min<std::size_t>(tervox_convert::laz::chunk_points, points - first);
             chunk.assign(records, first * record_bytes, count * record_bytes);
         },
         {},
         [&](std::size_t, const std::vector<std::uint8_t>& chunk) { bytes += chunk.size(); }});
    return seconds_since(start);
}

} // namespace

int main(int argc, char** argv)
{
    const double million = argc > 1 ? std::atof(argv[1]) : 10;
    const fs::path tools = fs::absolute(fs::path(argv[0])).parent_path().parent_path() / "tools";
    const fs::path dir = fs::temp_directory_path() / ("tervox-run-laz-" + std::to_string(std::rand()));
    fs::create_directories(dir);
    const std::string stream = (dir / "scan.qvs").string(), las = (dir / "scan.las").string(),
                      laz = (dir / "scan.laz").string();
    tervox_sim::simulate_to_file(room_scan(million, 10), stream);
    const std::string convert = (tools / "tervox-convert").string() + " --quiet " + stream + " ";
    const double las_seconds = timed(convert + las);
    const double laz_seconds = timed(convert + laz);
    const double laz_1_seconds = timed(convert + "--threads 1 " + (dir / "scan-1.laz").string());
    std::string las_bytes = read_all(las);
    const std::uintmax_t laz_size = fs::file_size(laz);
    if (las_seconds < 0 || laz_seconds < 0 || laz_1_seconds < 0 || las_bytes.size() < 375) {
        std::fprintf(stderr, "run_laz: the conversions failed\n");
        return 1;
    }
    std::size_t points_at = 0;
    for (int i = 0; i < 4; ++i) points_at |= std::size_t{static_cast<unsigned char>(las_bytes[96 + i])} << (8 * i);
    const std::size_t las_size = las_bytes.size();
    std::string records = std::move(las_bytes.erase(0, points_at));
    const double points = static_cast<double>(records.size() / 50);

    std::size_t bytes = 0;
    const double one = compress_seconds(records, 1, bytes);
    const double four = compress_seconds(records, 4, bytes);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const double all = compress_seconds(records, cores, bytes);

    std::printf("LAZ of a simulated scan of %.2f M points (%.0f MB of LAS)\n", points / 1e6,
                static_cast<double>(las_size) / 1e6);
    std::printf("  compression, 1 thread:        %6.2f M points/s   goal >= 3\n", points / one / 1e6);
    std::printf("  1 -> 4 threads:               %6.2fx             goal >= 2.5\n", one / four);
    std::printf("  LAZ / LAS size:               %6.3f              goal <= 0.3\n",
                static_cast<double>(laz_size) / static_cast<double>(las_size));
    std::printf("  compression, %2u threads:      %6.2f M points/s\n", cores, points / all / 1e6);
    std::printf("  tervox-convert to LAS:        %6.2f s\n", las_seconds);
    std::printf("  tervox-convert to LAZ:        %6.2f s (%u threads), %.2f s (1 thread)\n", laz_seconds, cores,
                laz_1_seconds);
    std::printf("  peak resident memory:         %ld KiB\n", peak_rss_kib());
    fs::remove_all(dir);
    return 0;
}
