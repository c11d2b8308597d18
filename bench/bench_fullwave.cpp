// Full-waveform handling: a low-power waveform packet and the shot that extracts
// its echoes, through the handler of the full-waveform stream.

#include "interface/fullwave_trafo.h"
#include "support/packet_words.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using packet_words::long_packet;
using tessel::word;

// A waveform of n samples: noise of 8 to 12 around the baseline level 10, and a
// pulse every 100 samples.
std::vector<word> waveform_packet(std::size_t n)
{
    std::vector<word> body{0, 160, 3};
    for (std::size_t i = 0; i < n; i += 2) {
        auto sample = [](std::size_t k) -> word {
            return k % 100 == 50 ? 900 : k % 100 == 51 ? 700 : static_cast<word>(8 + (k * 7919) % 5);
        };
        body.push_back(sample(i) | sample(i + 1) << 16);
    }
    return long_packet(50003, 0, body);
}

void dispatch(tessel::basic_packets& p, std::vector<word>& words)
{
    p.dispatch(words.data(), words.data() + words.size());
}

void waveform_and_shot(benchmark::State& state)
{
    const auto samples = static_cast<std::size_t>(state.range(0));
    auto trafo = std::make_unique<tessel::fullwave_trafo>();
    trafo->set_detection_threshold(20);
    std::vector<word> wave = waveform_packet(samples);
    std::vector<word> shot = long_packet(10, 2, {1, 2, 3});
    for (auto _ : state) {
        dispatch(*trafo, wave);
        dispatch(*trafo, shot);
        benchmark::DoNotOptimize(trafo->target_count());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * samples * 2));
    state.counters["echoes_per_shot"] = static_cast<double>(samples / 100);
}

} // namespace

BENCHMARK(waveform_and_shot)->Arg(600)->Arg(2048)->Arg(8192);
