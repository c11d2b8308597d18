// The timing model: the tick of every shot and the PPS pulses with the reference
// time they carry. The time counter, frame angle and reference time at a tick are
// read for every shot, so they stay inline in scan_job.h.

#include "simulator/scan_job.h"

#include "packets/packet_views.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tervox_sim {
namespace {

namespace type = tessel::type;

} // namespace

scan_job::timing scan_job::timing_of(const scanner_config& c, const mirror_geometry& mirror)
{
    timing t{};
    const double tick = c.units.time_unit;
    t.ticks_per_shot = std::max<std::int64_t>(1, std::llround(1.0 / (c.shot_rate_hz * tick)));
    t.counts_per_facet = c.units.line_circle_count / mirror.num_facets;
    t.half_window = static_cast<std::uint32_t>(std::llround(c.window_degrees / 360.0 * c.units.line_circle_count));
    t.line_step = c.shots_per_line > 1 ? 2.0 * t.half_window / (c.shots_per_line - 1) : 0.0;
    // The mirror crosses the window while the line's shots are fired.
    const double window_ticks = static_cast<double>(std::max(1u, c.shots_per_line - 1) * t.ticks_per_shot);
    t.line_period = window_ticks * t.counts_per_facet / (2.0 * t.half_window);
    t.frame_rate = c.frame_degrees / 360.0 * c.units.frame_circle_count / (c.lines_per_frame * t.line_period);
    t.ticks_per_second = (1.0 / tick) * (1.0 + c.clock_drift_ppm * 1e-6);
    t.turns_per_frame_count = 1.0 / c.units.frame_circle_count;
    t.scan_start = 10000;
    return t;
}

void scan_job::write_due_pulses(std::int64_t tick)
{
    if (config_.pps == pps_reference::none) return;
    const auto next_tick = [&] {
        return pulse_origin_tick_ + std::llround(static_cast<double>(pulses_written_) * timing_.ticks_per_second);
    };
    if (next_tick() > tick) return;
    if (config_.packed) flush_batch();
    while (next_tick() <= tick) write_pulse();
}

void scan_job::write_pulse()
{
    const std::int64_t tick =
        pulse_origin_tick_ + std::llround(static_cast<double>(pulses_written_) * timing_.ticks_per_second);
    const std::uint64_t modulus = config_.pps == pps_reference::time_of_week ? 604800000u : 86400000u;
    const auto reference =
        static_cast<std::uint32_t>((config_.pps_first_reference_ms + 1000 * pulses_written_) % modulus);
    std::array<word, 4> body{};
    if (config_.all_types && pulses_written_ == 0) {
        tessel::pps_sync_ext v(body.data(), body.data() + 4);
        v.set_systime(counter_at(tick));
        v.set_reftime(reference);
        v.set_field_2(1);
        v.set_field_3(3);
        headers_.write(out_, type::pps_sync_ext, body);
    } else {
        tessel::pps_sync v(body.data(), body.data() + 2);
        v.set_systime(counter_at(tick));
        v.set_reftime(reference);
        headers_.write(out_, type::pps_sync, std::span<const word>(body.data(), 2));
        plain_pulse_written_ = true;
    }
    ++pulses_written_;
}

} // namespace tervox_sim
