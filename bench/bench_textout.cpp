// Lines per second of the packet text writer for a stream of mixed packets:
// mostly shots and echoes, with waveform blocks, housekeeping and frame markers.

#include "textout/file_packets.h"
#include "support/packet_words.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using packet_words::long_packet;
using tessel::word;

// One frame: units and geometry, 200 lines of one shot and two echoes, a waveform
// block of 64 samples every 20 shots, a housekeeping packet, the frame's end.
std::vector<std::vector<word>> mixed_frame()
{
    std::vector<std::vector<word>> packets;
    packets.push_back(long_packet(2, 1, {0x3F800000, 360000, 720000, 0x3E800000, 0x40200000}));
    std::vector<word> geometry(14 + 4 * 4, 0x3F000000);
    geometry[13] = 0x80000004;
    packets.push_back(long_packet(4, 0, geometry));
    std::mt19937 engine(7);
    const auto random = [&engine] { return static_cast<word>(engine()); };
    for (word shot = 0; shot < 200; ++shot) {
        packets.push_back(long_packet(10, 2, {1000 * shot, random() % 360000, random() % 720000}));
        for (int e = 0; e < 2; ++e) packets.push_back(long_packet(42, 0, {random() % 100000, random(), random()}));
        if (shot % 20 == 0) packets.push_back(long_packet(19, 0, std::vector<word>(1 + 32, random())));
    }
    packets.push_back(long_packet(10001, 8, std::vector<word>(19, random())));
    packets.push_back(long_packet(15, 0, {}));
    return packets;
}

void write_lines(benchmark::State& state, tessel::ostream_packets& writer)
{
    auto packets = mixed_frame();
    for (auto _ : state)
        for (auto& p : packets) writer.dispatch(p.data(), p.data() + p.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * packets.size()));
    state.SetLabel("items = lines");
}

void to_file(benchmark::State& state)
{
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("tervox-bench-textout-" + std::to_string(std::random_device{}()) + ".txt");
    {
        file_packets writer(path.string());
        write_lines(state, writer);
        state.counters["bytes_per_line"] =
            static_cast<double>(std::filesystem::file_size(path)) / static_cast<double>(state.items_processed());
    }
    std::filesystem::remove(path);
}
BENCHMARK(to_file);

void to_memory(benchmark::State& state)
{
    std::ostringstream out;
    tessel::ostream_packets writer(&out);
    write_lines(state, writer);
}
BENCHMARK(to_memory);

} // namespace
