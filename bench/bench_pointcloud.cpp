// Shots per second through dispatch into the point cloud, for plain and packed
// shots and echoes, next to a loop that only takes the two tangents a shot needs.
// The packets are made in memory beforehand, so no framing is measured.

#include "../tests/pointcloud/scan_script.h"  // the scripted scan of the point-cloud tests

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using namespace cloud_test;

constexpr std::size_t shots_per_pass = 20000;

class summing_cloud : public tessel::pointcloud {
public:
    summing_cloud() : pointcloud(false) {}
    double sum = 0.0;

protected:
    void on_target(std::uint32_t) override { sum += last_target().x + last_target().y + last_target().z; }
};

std::vector<packet_words> instrument()
{
    std::vector<packet_words> out;
    out.push_back(units_1_packet(0.005f, 30000, 100000, 1e-7f, 0.5f));
    geometry_values g;
    g.direction[0] = -1.0f;
    g.direction[2] = 0.0f;
    g.mirror_axis[0] = 1.0f;
    g.mirror_axis[2] = 0.0f;
    g.num_facets = 3;
    g.facets = {{{0.70710677f, 0.0f, 0.70710677f}, 0.04f},
                {{0.70710677f, 0.61237244f, -0.35355338f}, 0.04f},
                {{0.70710677f, -0.61237244f, -0.35355338f}, 0.04f}};
    out.push_back(device_geometry_packet(g));
    return out;
}

void run_stream(benchmark::State& state, std::vector<packet_words> stream)
{
    summing_cloud cloud;
    for (auto& p : instrument()) p.dispatch_to(cloud);
    stream.push_back(frame_stop_packet());
    for (auto _ : state) {
        for (auto& p : stream) p.dispatch_to(cloud);
    }
    benchmark::DoNotOptimize(cloud.sum);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * shots_per_pass));
    state.counters["packets_per_shot"] = static_cast<double>(stream.size()) / shots_per_pass;
}

void BM_PlainShotsThroughDispatch(benchmark::State& state)
{
    run_stream(state, plain_packets(scripted_scan(shots_per_pass)));
}

void BM_PackedShotsThroughDispatch(benchmark::State& state)
{
    run_stream(state, packed_packets(scripted_scan(shots_per_pass), 32));
}

// The floor of the beam computation: two tangents per shot and nothing else.
void BM_TwoTangentsPerShot(benchmark::State& state)
{
    const double line_half_step = 3.141592653589793 / 30000;
    const double frame_half_step = 3.141592653589793 / 100000;
    double sum = 0.0;
    for (auto _ : state) {
        for (std::uint32_t n = 0; n < shots_per_pass; ++n) {
            const double a = ((100 + 37 * n) % 10000) * line_half_step;
            const double b = n * frame_half_step;
            sum += std::tan(a) + std::tan(b);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * shots_per_pass));
}

} // namespace

BENCHMARK(BM_PlainShotsThroughDispatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackedShotsThroughDispatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoTangentsPerShot)->Unit(benchmark::kMillisecond);
