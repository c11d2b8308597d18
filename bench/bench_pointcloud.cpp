// Shots per second through dispatch into the point cloud, for plain and packed
// shots and echoes, next to a loop that only takes the two tangents a shot needs.
// The packets are made in memory beforehand, so no framing is measured.

#include "../tests/pointcloud/scan_script.h" // the scripted scan of the point-cloud tests
#include "pointcloud/beam.h"
#include "simulator/instrument.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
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

namespace {

// The instrument of the simulated scanner, as the point cloud holds it.
tessel::instrument_state simulated_instrument()
{
    const tervox_sim::instrument_units units;
    const tervox_sim::mirror_geometry m = tervox_sim::polygon_mirror(4, units);
    auto vec = [](const std::array<float, 3>& f) { return tessel::vec3{f[0], f[1], f[2]}; };
    tessel::instrument_state in;
    in.line_circle_count = units.line_circle_count;
    in.line_half_step = 3.141592653589793 / units.line_circle_count;
    in.frame_half_step = 3.141592653589793 / units.frame_circle_count;
    in.num_facets = m.num_facets;
    in.counts_per_facet = units.line_circle_count / m.num_facets;
    in.line_angle_offset = static_cast<std::uint32_t>(m.line_angle_offset);
    in.laser_origin = vec(m.laser_origin);
    in.laser_direction = vec(m.laser_direction);
    for (int i = 0; i < 3; ++i) in.origin_from_mirror_center[i] = m.laser_origin[i] - m.mirror_center[i];
    for (unsigned k = 0; k < 4; ++k)
        in.facets[k] = tessel::facet_rotation_of(vec(m.facets[k].normal), vec(m.mirror_axis), m.facets[k].distance);
    return in;
}

// How far the library's tangents (a vector tan where the build has one) move a point
// from where std::tan puts it, at the longest range of the simulated scanner (300 m):
// over every line count of a mirror turn, with frame counts stepping through a turn.
// Printed as counters: the largest distance in metres of the computed (double) points
// and of the single-precision coordinates the caller gets (with an SI prefix: "578f"
// is 578e-15 m), and the share of shots whose tangents differ at all.
void BM_TangentDifferenceInMetres(benchmark::State& state)
{
    const tessel::instrument_state in = simulated_instrument();
    constexpr double range = 300.0;
    double largest = 0.0, largest_float = 0.0;
    std::uint64_t shots = 0, differing = 0;
    for (auto _ : state) {
        for (std::uint32_t line = 0; line < in.line_circle_count; line += 3) {
            const std::uint32_t frame = static_cast<std::uint32_t>((line * 2654435761ull) % (1u << 22));
            const tessel::shot_angles a = tessel::angles_of_shot(in, line, frame);
            const tessel::tangent_pair library = tessel::tangents_of(a.mirror_half, a.frame_half);
            const tessel::tangent_pair reference{std::tan(a.mirror_half), std::tan(a.frame_half)};
            ++shots;
            if (library.mirror == reference.mirror && library.frame == reference.frame) continue;
            ++differing;
            const tessel::beam b = tessel::beam_of_angles(in, a, library);
            const tessel::beam r = tessel::beam_of_angles(in, a, reference);
            double d2 = 0.0, f2 = 0.0;
            for (int i = 0; i < 3; ++i) {
                const double p = b.origin[i] + range * b.direction[i], q = r.origin[i] + range * r.direction[i];
                d2 += (p - q) * (p - q);
                const double pf = static_cast<float>(p), qf = static_cast<float>(q);
                f2 += (pf - qf) * (pf - qf);
            }
            largest = std::max(largest, std::sqrt(d2));
            largest_float = std::max(largest_float, std::sqrt(f2));
        }
    }
    state.counters["max_m"] = largest;
    state.counters["max_float_m"] = largest_float;
    state.counters["differing_share"] = static_cast<double>(differing) / static_cast<double>(shots);
}

} // namespace

BENCHMARK(BM_TangentDifferenceInMetres)->Unit(benchmark::kMillisecond)->Iterations(1);
