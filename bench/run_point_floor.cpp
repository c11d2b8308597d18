// The point stream against the floor of its arithmetic, measured side by side in one
// process. For each of four generated streams (plain and packed shots, 1 and 3 echoes
// per shot) it runs, alternately over several rounds:
//   - the point stream: every point of the file through tervox_point3dstream_read;
//   - the floor: the same shots from arrays in memory, with two std::tan per shot,
//     the beam and point arithmetic, and the same writes into arrays of the caller's
//     layout (xyz, attributes, times);
//   - a plain read of the file from the page cache.
// It prints the medians in points per second and the stream/floor ratio, and the
// peak resident memory.
//
//   run_point_floor [million_points_per_stream (default 2)] [rounds (default 5)] [batch (default 100000)]
//                   [folder]
//
// With a folder, the streams are written there (tervox-floor-0.qvs ... -3.qvs, in the
// order above) and kept, for run_point_stream or a profiler to read.

#include "simulator/scanner_simulator.h"

#include "run_helpers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace bench_run;
using vec = std::array<double, 3>;

double dot(const vec& a, const vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
vec vec_of(const std::array<float, 3>& f) { return {f[0], f[1], f[2]}; }

// What the arithmetic needs of a shot, decoded beforehand.
struct floor_shot {
    // line_count gives both the facet and the place on it, frame_count gives the head's turn about
    // z, and echo_count says how many entries of floor_input::ranges belong to this shot.
    std::uint32_t systime, line_count, frame_count, echo_count;
};

// A facet's normal turned about the mirror axis: along + across cos + cross sin.
struct floor_facet {
    // along is the part of the normal parallel to the axis, which the turn leaves as it is; across
    // is the rest, and cross stands at right angles to both.
    vec along, across, cross;
    double distance;
};

// The instrument of a stream, and its shots with one range count per echo.
struct floor_input {
    std::uint32_t counts_per_facet = 1, num_facets = 1, line_offset = 0;
    // Half steps, because turn_of_tangent doubles the angle whose tangent it gets.
    double line_half_step = 0, frame_half_step = 0, range_unit = 0, amplitude_unit = 0, time_unit = 0;
    vec laser_origin{}, laser_direction{}, origin_from_center{};
    std::array<floor_facet, 4> facets{};
    std::vector<floor_shot> shots;
    // One flat list in shot order. floor_pass walks it with a running index, so its length must
    // equal the sum of all echo_count values.
    std::vector<std::int32_t> ranges;
    std::uint64_t points = 0;
};

struct stream_kind {
    const char* name;
    bool packed;
    unsigned echoes;
};

// Spheres about the scanner: every shot meets each of them, the last one opaque.
std::shared_ptr<const tervox_sim::scene> shells(unsigned echoes)
{
    auto s = std::make_shared<tervox_sim::scene>();
    for (unsigned k = 0; k < echoes; ++k) {
        tervox_sim::sphere_surface shell;
        // Three echoes give radii 4, 9 and 14, so the spheres never touch; a single echo gives one
        // opaque sphere of radius 4.
        shell.radius = 4.0 + 5.0 * k;
        shell.look.reflectance = 0.4;
        shell.look.transmittance = k + 1 < echoes ? 0.5 : 0.0;
        s->add(shell);
    }
    return s;
}

// Works out beforehand all that does not depend on the shot, so that floor_pass times only the
// arithmetic each shot needs.
floor_input instrument_of(const tervox_sim::scanner_simulator& sim)
{
    const auto& u = sim.units();
    const auto& m = sim.mirror();
    floor_input in;
    in.num_facets = m.num_facets;
    in.counts_per_facet = u.line_circle_count / m.num_facets;
    in.line_offset = static_cast<std::uint32_t>(m.line_angle_offset);
    // A full circle is 2 pi, so pi over the count is half a step: with 3600 counts a step is 0.1
    // degrees and this is 0.05 degrees.
    in.line_half_step = 3.141592653589793 / u.line_circle_count;
    in.frame_half_step = 3.141592653589793 / u.frame_circle_count;
    in.range_unit = u.range_unit;
    in.amplitude_unit = u.amplitude_unit;
    in.time_unit = u.time_unit;
    in.laser_origin = vec_of(m.laser_origin);
    in.laser_direction = vec_of(m.laser_direction);
    const vec center = vec_of(m.mirror_center), axis = vec_of(m.mirror_axis);
    for (int i = 0; i < 3; ++i) in.origin_from_center[i] = in.laser_origin[i] - center[i];
    // Fills all four entries whatever num_facets is, to match the facet % 4 lookup in floor_pass.
    for (unsigned k = 0; k < 4; ++k) {
        const vec n = vec_of(m.facets[k].normal);
        floor_facet& f = in.facets[k];
        // The length of the normal's part along the axis; the split below holds for an axis of
        // length 1.
        const double s = dot(n, axis);
        for (int i = 0; i < 3; ++i) {
            f.along[i] = s * axis[i];
            f.across[i] = n[i] - f.along[i];
        }
        // Axis cross normal. At angle 0 the cosine is 1 and the sine 0, so along + across gives
        // the normal back.
        f.cross = {axis[1] * n[2] - axis[2] * n[1], axis[2] * n[0] - axis[0] * n[2], axis[0] * n[1] - axis[1] * n[0]};
        f.distance = m.facets[k].distance;
    }
    return in;
}

// Writes the stream of the kind to path and returns what the floor loop needs.
floor_input generate(const stream_kind& kind, double million_points, const std::string& path)
{
    tervox_sim::scanner_config c;
    c.frames = 2;
    c.shots_per_line = 1000;
    // For 2 million points and one echo this is 1000 + 1 lines; for three echoes 333 + 1. The
    // added line makes up for the cut fraction and keeps a tiny request from giving zero lines.
    c.lines_per_frame = static_cast<unsigned>(million_points * 1e6 / kind.echoes / c.frames / c.shots_per_line) + 1;
    c.dropout = 0;
    c.max_echoes = kind.echoes;
    c.packed = kind.packed;
    c.custom_scene = shells(kind.echoes);
    c.record_truth = false;
    // The loop below takes its shots from sim.shots().
    c.record_shots = true;
    tervox_sim::scanner_simulator sim(c);
    tervox_sim::file_sink sink(path);
    sim.run(sink);
    // Closed before returning, since main reads the file straight afterwards.
    sink.close();

    floor_input in = instrument_of(sim);
    for (const auto& s : sim.shots()) {
        in.shots.push_back({s.systime, s.line_count, s.frame_count, s.echo_count});
        // The range counts are computed here, not read from the stream, so the floor's points
        // differ from the file's while their number is the same. Systime 1000 and echo 1 give
        // 16000 + 20000 + 23 = 36023.
        for (std::uint32_t e = 0; e < s.echo_count; ++e)
            in.ranges.push_back(static_cast<std::int32_t>(16000 + 20000 * e + s.systime % 977));
    }
    in.points = in.ranges.size();
    return in;
}

struct turn {
    double cos2, sin2;
};
// Gets cosine and sine of the doubled angle from one tangent, without further trigonometric calls.
// A tangent of 1, which is 45 degrees, gives cosine 0 and sine 1, which is 90 degrees.
turn turn_of_tangent(double t)
{
    const double t2 = t * t;
    return {(1.0 - t2) / (1.0 + t2), 2.0 * t / (1.0 + t2)};
}
vec turned_about_z(const vec& v, const turn& r)
{
    return {r.cos2 * v[0] - r.sin2 * v[1], r.cos2 * v[1] + r.sin2 * v[0], v[2]};
}

// One pass of the bare arithmetic over all shots; returns its seconds.
double floor_pass(const floor_input& in, point_batch& out)
{
    const auto start = std::chrono::steady_clock::now();
    // Runs on over the ranges of all shots and is never reset, unlike n, which wraps within the
    // output arrays.
    std::size_t echo = 0;
    std::uint32_t n = 0;
    // Must not be 0, because a point is written before n is compared with it; main refuses a batch
    // of 0.
    const std::uint32_t size = out.size();
    for (const floor_shot& s : in.shots) {
        // With 1200 counts per facet and 3 facets, line_count 2500 is count 100 on facet 2.
        const std::uint32_t within = s.line_count % in.counts_per_facet;
        const std::uint32_t facet = s.line_count / in.counts_per_facet % in.num_facets;
        const floor_facet& f = in.facets[facet % 4];
        const turn mirror = turn_of_tangent(std::tan((within - in.line_offset) * in.line_half_step));
        vec normal, r, o;
        for (int i = 0; i < 3; ++i) normal[i] = f.along[i] + f.across[i] * mirror.cos2 + f.cross[i] * mirror.sin2;
        // Mirror reflection, d - 2 (d . n) n: a beam straight onto the facet comes back reversed.
        const double along_normal = 2.0 * dot(in.laser_direction, normal);
        // Twice the laser origin's distance from the facet plane. Taking it off along the normal
        // mirrors the origin: 0.05 out with the plane at 0.02 gives 0.06 and lands at -0.01. From
        // there the reflected beam is one straight line, so a range can be applied to it directly.
        const double to_plane = 2.0 * (dot(in.origin_from_center, normal) - f.distance);
        for (int i = 0; i < 3; ++i) {
            r[i] = in.laser_direction[i] - along_normal * normal[i];
            o[i] = in.laser_origin[i] - to_plane * normal[i];
        }
        // The frame's turn applies to origin and direction alike, because the mirrored origin lies
        // off the z axis.
        const turn frame = turn_of_tangent(std::tan(s.frame_count * in.frame_half_step));
        const vec direction = turned_about_z(r, frame), origin = turned_about_z(o, frame);
        const auto time = static_cast<std::uint64_t>(s.systime * in.time_unit * 1e9);
        for (std::uint32_t e = 0; e < s.echo_count; ++e, ++echo) {
            const double range = in.ranges[echo] * in.range_unit;
            float* xyz = &out.xyz[3 * static_cast<std::size_t>(n)];
            for (int i = 0; i < 3; ++i) xyz[i] = static_cast<float>(origin[i] + range * direction[i]);
            point_attributes& a = out.attributes[n];
            // Both values are cut from the low bits of the range count: 36023 gives 36023 units
            // here and 3255 for the reflectance.
            a.amplitude = static_cast<float>((in.ranges[echo] & 0xFFFF) * in.amplitude_unit);
            a.reflectance = static_cast<float>((in.ranges[echo] & 0xFFF) * in.amplitude_unit);
            a.deviation = static_cast<std::int16_t>(e);
            // The low bits tell a single echo (0) from the first (1), a middle one (2) and the
            // last (3); the facet goes in from bit 8. Three echoes on facet 2 give 0x201, 0x202
            // and 0x203.
            a.flags = static_cast<std::uint16_t>((s.echo_count == 1       ? 0
                                                  : e == 0                ? 1
                                                  : e + 1 == s.echo_count ? 3
                                                                          : 2) |
                                                 (facet % 4) << 8);
            a.temperature = std::numeric_limits<float>::quiet_NaN();
            out.times[n] = time;
            // A full batch starts over at slot 0 and overwrites earlier points, so memory stays at
            // one batch however long the stream is.
            if (++n == size) n = 0;
        }
    }
    return seconds_since(start);
}

// One entry per round in each list; the rates are in points per second.
struct figures {
    std::vector<double> stream, floor, read, ratio;
};

} // namespace

int main(int argc, char** argv)
{
    const double million = argc > 1 ? std::atof(argv[1]) : 2.0;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::uint32_t batch = argc > 3 ? static_cast<std::uint32_t>(std::atol(argv[3])) : 100000;
    if (million <= 0 || rounds <= 0 || batch == 0) {
        std::fprintf(stderr, "usage: run_point_floor [million_points_per_stream] [rounds] [batch]\n");
        return 2;
    }
    const stream_kind kinds[] = {{"plain, 1 echo", false, 1},
                                 {"packed, 1 echo", true, 1},
                                 {"plain, 3 echoes", false, 3},
                                 {"packed, 3 echoes", true, 3}};
    const bool keep = argc > 4;
    const std::filesystem::path dir = keep ? std::filesystem::path(argv[4]) : std::filesystem::temp_directory_path();
    std::vector<std::string> paths;
    std::vector<floor_input> inputs;
    for (const auto& k : kinds) {
        paths.push_back((dir / ("tervox-floor-" + std::to_string(paths.size()) + ".qvs")).string());
        inputs.push_back(generate(k, million, paths.back()));
        plain_read_seconds(paths.back()); // into the page cache
    }

    point_batch arrays(batch);
    std::vector<figures> results(std::size(kinds));
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < std::size(kinds); ++k) {
            const stream_pass pass = read_point_stream(paths[k], arrays);
            if (pass.failed) return 1;
            if (pass.points != inputs[k].points)
                std::fprintf(stderr, "%s: the stream gave %llu points, the floor %llu\n", kinds[k].name,
                             static_cast<unsigned long long>(pass.points),
                             static_cast<unsigned long long>(inputs[k].points));
            const double floor_s = floor_pass(inputs[k], arrays);
            const double read_s = plain_read_seconds(paths[k]);
            const double points = static_cast<double>(pass.points);
            figures& f = results[k];
            f.stream.push_back(points / pass.seconds);
            f.floor.push_back(static_cast<double>(inputs[k].points) / floor_s);
            f.read.push_back(points / read_s);
            f.ratio.push_back(f.stream.back() / f.floor.back());
        }
    }

    std::printf("medians of %d rounds, %.1f M points a stream, reads of %u points\n", rounds, million, batch);
    std::printf("%-18s %10s %10s %8s %14s %10s\n", "stream", "stream", "floor", "ratio", "plain read", "MB/s");
    std::printf("%-18s %10s %10s %8s %14s %10s\n", "", "M pts/s", "M pts/s", "", "M pts/s", "");
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
        const figures& f = results[k];
        const double bytes = static_cast<double>(std::filesystem::file_size(paths[k]));
        const double read_mb = median(f.read) * bytes / static_cast<double>(inputs[k].points) / 1e6;
        std::printf("%-18s %10.2f %10.2f %8.2f %14.0f %10.0f\n", kinds[k].name, median(f.stream) / 1e6,
                    median(f.floor) / 1e6, median(f.ratio), median(f.read) / 1e6, read_mb);
    }
    std::printf("peak RSS: %ld KiB\n", peak_rss_kib());
    if (!keep)
        for (const auto& p : paths) std::filesystem::remove(p);
    return 0;
}
