// Cost of dispatching one packet: header decode, type lookup, selection test, view
// on the stack and the virtual handler call, for the packets that make up most of a
// scan (shots and echoes), and for packets that the version walk offers many times
// (void_data and unknown packets of version 65535) against as many ordinary ones.

#include "packets/basic_packets.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

using namespace tessel;

namespace {

constexpr word long_start = 0xFFFFFFFFu;
constexpr word void_start = 0xFFFFFFFEu;

// Reads the fields a point cloud reads and leaves the walk going, as it does.
class shot_and_echo_reader : public basic_packets {
public:
    std::uint64_t sum = 0;
    void on_laser_shot_2angles(const laser_shot_2angles& p) override
    {
        sum += p.systime() + p.line_angle() + p.frame_angle();
    }
    void on_laser_shot_1angle(const laser_shot_1angle& p) override { sum += p.line_angle(); }
    void on_laser_shot(const laser_shot& p) override { sum += p.systime(); }
    void on_echo(const echo& p) override
    {
        sum += static_cast<std::uint32_t>(p.range()) + p.amplitude() + static_cast<std::uint16_t>(p.reflectance()) +
               p.echo_flags() + static_cast<std::uint16_t>(p.deviation());
    }
};

// Packets one after the other in one buffer, as a framing delivers them.
struct packet_stream {
    std::vector<word> words;
    std::vector<std::size_t> starts;

    void add(std::vector<word> packet)
    {
        starts.push_back(words.size());
        words.insert(words.end(), packet.begin(), packet.end());
    }
    std::size_t size() const { return starts.size(); }
    void dispatch_all(basic_packets& consumer)
    {
        for (std::size_t i = 0; i < starts.size(); ++i) {
            word* begin = words.data() + starts[i];
            word* end = words.data() + (i + 1 < starts.size() ? starts[i + 1] : words.size());
            consumer.dispatch(begin, end);
        }
    }
};

// A header (shots on short id 1, echoes on short id 2), then shots each with two echoes.
packet_stream scan_stream(std::size_t shots)
{
    packet_stream s;
    std::vector<word> header(2 + 12, 0);
    header[0] = long_start;
    header[1] = 1u << 16;
    header.push_back((10u << 16) | 2);
    header.push_back(42u << 16);
    s.add(header);
    for (std::uint32_t i = 0; i < shots; ++i) {
        s.add({0xFFFFFF01u, 1000 * i, 7 * i, 3 * i});
        for (int e = 0; e < 2; ++e) s.add({0xFFFFFF02u, 12345u + i, 0xFFFE1234u, 0x00050001u});
    }
    return s;
}

void BM_dispatch_scan(benchmark::State& state)
{
    packet_stream s = scan_stream(1000);
    shot_and_echo_reader consumer;
    for (auto _ : state) {
        s.dispatch_all(consumer);
        benchmark::DoNotOptimize(consumer.sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_dispatch_scan);

void BM_dispatch_one_packet(benchmark::State& state, std::vector<word> packet)
{
    shot_and_echo_reader consumer;
    for (auto _ : state) {
        consumer.dispatch(packet.data(), packet.data() + packet.size());
        benchmark::DoNotOptimize(consumer.sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK_CAPTURE(BM_dispatch_one_packet, laser_shot_2angles, std::vector<word>{long_start, (10u << 16) | 2, 1, 2, 3});
BENCHMARK_CAPTURE(BM_dispatch_one_packet, echo, std::vector<word>{long_start, 42u << 16, 1, 2, 3});
BENCHMARK_CAPTURE(BM_dispatch_one_packet, units_2, std::vector<word>{long_start, (2u << 16) | 2, 1, 2, 3, 4, 5, 6});

// Packets the walk offers for every version step, against as many ordinary packets.
packet_stream repeating_stream(std::size_t count)
{
    packet_stream s;
    for (std::size_t i = 0; i < count; ++i) {
        s.add({void_start});
        s.add({long_start, 0xFFFFu, 1}); // unknown id 0, version 65535
        s.add({long_start, (9u << 16) | 0xFFFFu}); // unknown id 9, version 65535
        s.add({0xFFFFFFC8u, 1, 2}); // short id 200 before any header: unknown, version 200
    }
    return s;
}

packet_stream ordinary_stream(std::size_t count)
{
    packet_stream s;
    for (std::size_t i = 0; i < count; ++i) {
        s.add({long_start, (10u << 16) | 2, 1, 2, 3});
        s.add({long_start, 42u << 16, 1, 2, 3});
        s.add({long_start, 42u << 16, 1, 2, 3});
        s.add({long_start, (10u << 16) | 2, 1, 2, 3});
    }
    return s;
}

void BM_dispatch_stream(benchmark::State& state, packet_stream (*make)(std::size_t))
{
    packet_stream s = make(250);
    shot_and_echo_reader consumer;
    for (auto _ : state) {
        s.dispatch_all(consumer);
        benchmark::DoNotOptimize(consumer.sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK_CAPTURE(BM_dispatch_stream, void_and_unknown_version_65535, &repeating_stream);
// A handler that is overridden keeps every call of the walk: 65534 per packet here.
BENCHMARK_CAPTURE(BM_dispatch_one_packet, overridden_shot_version_65535,
                  std::vector<word>{long_start, (10u << 16) | 0xFFFFu, 1, 2, 3});
BENCHMARK_CAPTURE(BM_dispatch_stream, ordinary_shots_and_echoes, &ordinary_stream);

} // namespace
