// Shots per second of CPU that the scanner simulator makes, into memory and into a
// file, for the default scan of a room, the packed form, with the ground truth kept,
// and with every optional packet. Each pass makes about a million shots.

#include "simulator/scanner_simulator.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using namespace tervox_sim;

// One configuration feeds one simulator, built before the timed loop and run once per pass into a
// new sink; the shared reporting then turns the counts of a single pass into rates. The memory
// benchmarks differ only in configuration and share one loop, while the file benchmark has its
// own, which also times making and closing the sink.
scanner_config million_shots()
{
    scanner_config c;
    c.frames = 30; // of 110 lines of 320 shots
    c.record_truth = false;
    return c;
}

// Takes the counts and bytes as those of one pass and multiplies them by the passes, so it belongs
// after the loop.
void report(benchmark::State& state, const scanner_simulator& sim, std::uint64_t bytes)
{
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * sim.shot_count()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["echoes_per_shot"] = static_cast<double>(sim.echo_count()) / static_cast<double>(sim.shot_count());
}

void to_memory(benchmark::State& state, scanner_config c)
{
    scanner_simulator sim(c);
    std::string bytes;
    // About 63 bytes for each of 30 * 110 * 320 = 1,056,000 shots; output that fits never makes
    // the string grow while timed.
    bytes.reserve(64 << 20);
    for (auto _ : state) {
        bytes.clear();
        string_sink sink(bytes);
        sim.run(sink);
        benchmark::DoNotOptimize(bytes.data());
    }
    report(state, sim, bytes.size());
}

void BM_SimulateToMemory(benchmark::State& state) { to_memory(state, million_shots()); }
BENCHMARK(BM_SimulateToMemory)->Unit(benchmark::kMillisecond);

void BM_SimulatePackedToMemory(benchmark::State& state)
{
    scanner_config c = million_shots();
    c.packed = true;
    to_memory(state, c);
}
BENCHMARK(BM_SimulatePackedToMemory)->Unit(benchmark::kMillisecond);

void BM_SimulateWithTruthToMemory(benchmark::State& state)
{
    scanner_config c = million_shots();
    c.record_truth = true;
    to_memory(state, c);
}
BENCHMARK(BM_SimulateWithTruthToMemory)->Unit(benchmark::kMillisecond);

void BM_SimulateEveryOptionToMemory(benchmark::State& state)
{
    scanner_config c = million_shots();
    // Only 4 * 110 * 320 = 140,800 shots a pass; the rates still compare, as they count shots, not
    // passes.
    c.frames = 4;
    c.waveforms = true;
    c.fullwave = true;
    c.housekeeping = true;
    c.all_types = true;
    c.shots = shot_kind::laser_shot_2angles_rad;
    to_memory(state, c);
}
BENCHMARK(BM_SimulateEveryOptionToMemory)->Unit(benchmark::kMillisecond);

void BM_SimulateToFile(benchmark::State& state)
{
    const std::string path = (std::filesystem::temp_directory_path() / "tervox_bench_simulator.qvs").string();
    scanner_simulator sim(million_shots());
    for (auto _ : state) {
        file_sink sink(path);
        sim.run(sink);
        sink.close();
    }
    // Needs the last close before it and the removal after it; it counts as one pass, so each pass
    // must replace the file.
    const auto bytes = std::filesystem::file_size(path);
    std::filesystem::remove(path);
    report(state, sim, bytes);
}
BENCHMARK(BM_SimulateToFile)->Unit(benchmark::kMillisecond);

} // namespace
