/*
 * Supplies the input of the conversion tests and the yardstick for their output. A test takes one
 * of the two configurations, adjusts it if needed and has write_scan put the stream on disk. It
 * keeps the returned simulator, whose truth matches_truth then compares with the converted points
 * one by one.
 */
#include "simulated_scans.h"

#include <cmath>
#include <cstdlib>

namespace convert_test {

tervox_sim::scanner_config room_scan()
{
    tervox_sim::scanner_config c;
    c.frames = 3;
    c.lines_per_frame = 30;
    c.shots_per_line = 200;
    return c;
}

tervox_sim::scanner_config enclosed_scan()
{
    tervox_sim::scanner_config c;
    c.frames = 4;
    c.lines_per_frame = 12;
    c.shots_per_line = 60;
    c.dropout = 0;
    auto enclosure = std::make_shared<tervox_sim::scene>();
    // The centre lies about 0.62 from the origin, well inside the radius of 6, so the surface
    // surrounds the origin but its distance varies with direction.
    enclosure->add(tervox_sim::sphere_surface{{0.5, -0.3, 0.2}, 6.0, {0.4, 0}});
    c.custom_scene = enclosure;
    return c;
}

std::unique_ptr<tervox_sim::scanner_simulator> write_scan(const tervox_sim::scanner_config& config,
                                                          const std::string& path)
{
    return tervox_sim::simulate_to_file_with_truth(config, path);
}

namespace {

// NaN is unequal to itself, so two missing values need their own case. Other values must match
// exactly.
bool same_float(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

} // namespace

::testing::AssertionResult matches_truth(const csv_point& p, const tervox_sim::truth_point& t)
{
    auto failure = [&](const char* what) {
        return ::testing::AssertionFailure()
               << what << " differs: point (" << p.x << ", " << p.y << ", " << p.z << ") amplitude " << p.amplitude
               << " flags " << p.flags << " time_ns " << p.time_ns << "; truth shot " << t.shot << " (" << t.x << ", "
               << t.y << ", " << t.z << ") amplitude " << t.amplitude << " flags " << t.flags << " time "
               << t.time_seconds;
    };
    // Checks run in this order and stop at the first difference, so a message names one attribute
    // only.
    if (std::abs(p.x - t.x) > 1e-4 || std::abs(p.y - t.y) > 1e-4 || std::abs(p.z - t.z) > 1e-4)
        return failure("position");
    if (!same_float(p.amplitude, t.amplitude)) return failure("amplitude");
    if (!same_float(p.reflectance, t.reflectance)) return failure("reflectance");
    if (p.deviation != static_cast<int>(t.deviation)) return failure("deviation");
    if (!same_float(p.temperature, t.temperature)) return failure("temperature");
    if (p.flags != t.flags) return failure("flags");
    if (p.echo != t.echo_position) return failure("echo");
    // Facets are compared modulo 4: a truth facet of 5 must appear as 1.
    if (p.facet != t.facet % 4) return failure("facet");
    // The library truncates the time to whole nanoseconds.
    if (std::abs(static_cast<double>(p.time_ns) - t.time_seconds * 1e9) > 1.0) return failure("time");
    return ::testing::AssertionSuccess();
}

} // namespace convert_test
