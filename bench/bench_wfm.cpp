// Cost of the waveform files: bit fields into the 512-byte bit buffer, sample block
// compression, and whole records (timing mark, header sample, an outgoing and an echo pulse
// of 25 samples) through the waveform file writer, with and without its index.

#include "bpl/bstream.h"
#include "wfm/sample_compression.h"
#include "wfm/wfmwriter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace tessel;

namespace {

// Synthetic pulses feed the compression and record benchmarks, while the bit field benchmark steps
// a counter for its values. Inputs are built before the timed loops. The two benchmarks that write
// files keep them bounded inside the loop, one by seeking back to the start and the other by
// finishing the file and creating it again, and remove them once the totals are taken.
std::string scratch_path(const char* name)
{
    return (std::filesystem::temp_directory_path() / (std::string("tervox-bench-") + name)).string();
}

// A Gaussian with a sigma of 2 samples, centred on n / 2. For 25 samples, 3000 high over 200, the
// centre 12.5 falls between samples 12 and 13, which both become 3108, and the ends stay at 200.
// The sum of baseline and height must fit 16 bits.
std::vector<std::uint16_t> pulse(std::size_t n, double height, double baseline)
{
    std::vector<std::uint16_t> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = (static_cast<double>(i) - n / 2.0) / 2.0;
        s[i] = static_cast<std::uint16_t>(std::lround(baseline + height * std::exp(-0.5 * x * x)));
    }
    return s;
}

void BM_bit_fields(benchmark::State& state)
{
    const auto width = static_cast<unsigned>(state.range(0));
    const std::string path = scratch_path("bits");
    bpl::ofbstream out(path);
    std::uint64_t value = 0x9E3779B97F4A7C15ull;
    for (auto _ : state) {
        for (int i = 0; i < 1024; ++i) out << bpl::bits(value += 0x9E37, width);
        // Checked once per 1024 fields, so the file passes 64 MiB by at most 8 KiB at width 64.
        if (out.tellp().byte > (64 << 20)) out.seekp(0, 0, std::ios_base::beg);
    }
    state.SetItemsProcessed(state.iterations() * 1024);
    state.SetBytesProcessed(state.iterations() * 1024 * width / 8);
    out.close();
    std::filesystem::remove(path);
}
BENCHMARK(BM_bit_fields)->Arg(1)->Arg(5)->Arg(16)->Arg(32)->Arg(64);

void BM_compress_samples(benchmark::State& state)
{
    const auto samples = pulse(static_cast<std::size_t>(state.range(0)), 3000, 200);
    std::vector<std::uint16_t> words;
    for (auto _ : state) {
        compress_samples(samples, words);
        benchmark::DoNotOptimize(words.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["words_per_sample"] = static_cast<double>(words.size()) / static_cast<double>(samples.size());
}
BENCHMARK(BM_compress_samples)->Arg(25)->Arg(400);

void BM_records(benchmark::State& state)
{
    const bool with_index = state.range(0) != 0;
    const std::string path = scratch_path("records.wfm");
    shot_waveform w;
    w.time = w.reference_time = 100.0;
    w.line_angle = 0.3;
    w.frame_angle = 1.2;
    sample_block mark;
    mark.channel = 3;
    sample_block header;
    header.channel = 2;
    header.samples = {1830};
    sample_block outgoing;
    outgoing.samples = pulse(25, 3000, 200);
    sample_block echo;
    echo.channel = 1;
    echo.samples = pulse(25, 800, 200);
    w.blocks = {mark, header, outgoing, echo};
    std::mt19937 random(1);
    std::int64_t records = 0;
    auto writer = wfmwriter::create(path, with_index);
    for (auto _ : state) {
        for (int i = 0; i < 256; ++i) {
            // Steps of 3.3 us, about one in 16 of them 0.1 us longer, so the spacing is not
            // constant; the fixed seed repeats the pattern.
            w.time = w.reference_time = w.time + 3.3e-6 + (random() % 16 == 0 ? 1e-7 : 0.0);
            // Follows the new shot time: the blocks lie 10 ns apart, the echo 30 ns after the
            // mark.
            for (std::size_t k = 0; k < w.blocks.size(); ++k) w.blocks[k].time = w.time + 1e-8 * static_cast<double>(k);
            writer->on_shot_waveform(w);
        }
        records += 256;
        // The count grows by 256, so it meets 1,048,576 exactly, every 4096 passes.
        if (records % (1 << 20) == 0) { // keep the files small
            writer->finish();
            writer = wfmwriter::create(path, with_index);
        }
    }
    writer->finish();
    state.SetItemsProcessed(records);
    // Divides by this writer's own count, not by records, because the file holds only what came
    // after the last restart.
    state.counters["bytes_per_record"] =
        static_cast<double>(std::filesystem::file_size(path)) / static_cast<double>(writer->record_count());
    std::filesystem::remove(path);
    // Without an index there is no such file, and remove then just returns false.
    std::filesystem::remove(path + ".idx");
}
BENCHMARK(BM_records)->Arg(0)->Arg(1);

} // namespace
