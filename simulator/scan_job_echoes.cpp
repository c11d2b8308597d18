// The echo model: the surfaces a beam meets, and the range, amplitude,
// reflectance, deviation and flags of the echo that each returns.

#include "simulator/scan_job.h"

#include "simulator/fast_math.h"

#include <algorithm>

namespace tervox_sim {

unsigned scan_job::make_echoes(const beam& b, echo_record* echoes, scene_hit* hits)
{
    const unsigned n =
        world_.trace(b.origin, b.direction, config_.min_range, config_.max_range, hits, config_.max_echoes);
    double passed = 1.0; // share of the beam that reached this surface
    for (unsigned i = 0; i < n; ++i) {
        const scene_hit& h = hits[i];
        const double seen = h.look->reflectance * h.cos_incidence;
        const double range = std::max(h.range, 0.5);
        const random_source::quartet u = random_.coarse_uniforms();
        const double seen_db = decibels(seen + 1e-12);
        const double amplitude_db = decibels((seen + 1e-12) * passed / (range * range)) + 62 + 0.5 * (u.a + u.b - 1);
        const double reflectance_db = seen_db + 0.3 * (u.c + u.d - 1);
        echo_record& e = echoes[i];
        e.range = static_cast<std::int32_t>(round_to_integer(h.range * counts_per_metre_));
        e.amplitude = clamped<std::uint16_t>(amplitude_db * counts_per_amplitude_, 1, 65535);
        e.reflectance = clamped<std::int16_t>(reflectance_db * counts_per_amplitude_, -32768, 32767);
        e.deviation =
            clamped<std::int16_t>(2 + 30 * (1 - h.cos_incidence) + 3 * (u.a > u.c ? u.a - u.c : u.c - u.a), 0, 255);
        e.echo_flags = static_cast<std::uint16_t>((amplitude_db > 50 ? 1 : 0) | (h.look->transmittance > 0 ? 4 : 0));
        passed *= h.look->transmittance;
    }
    return n;
}

} // namespace tervox_sim
