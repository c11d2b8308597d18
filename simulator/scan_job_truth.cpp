// Ground truth: the targets that the library's point cloud reports for a shot.

#include "simulator/scan_job.h"

#include "interface/tervox.h"

#include <limits>

namespace tervox_sim {
namespace {

constexpr float no_value = std::numeric_limits<float>::quiet_NaN();

// The flag bits of the library's point record for a target read without PPS synchronisation.
std::uint16_t point_flags(unsigned echo_position, std::uint16_t echo_flags, bool sw_echo, std::uint32_t facet)
{
    std::uint16_t f = echo_position == 4 ? TERVOX_FLAG_NO_ECHO : static_cast<std::uint16_t>(echo_position);
    // The echo's flag bits 0 and 2 (its layout's echo flags) become point flags 0 and 2.
    if (echo_flags & 1) f |= TERVOX_FLAG_ECHO_FLAG0;
    if (echo_flags & 4) f |= TERVOX_FLAG_ECHO_FLAG2;
    if (sw_echo) f |= TERVOX_FLAG_SOFTWARE_ECHO;
    return static_cast<std::uint16_t>(f | (facet % 4) << TERVOX_FLAG_FACET_SHIFT);
}

} // namespace

void scan_job::record_truth(const shot_record& s, const beam& b, double time, double reference,
                            const echo_record* echoes, const scene_hit* hits, unsigned n, bool followed_in_line)
{
    const std::uint32_t frame = line_ / config_.lines_per_frame;
    const echo_kind kind = config_.packed ? echo_kind::echo : config_.echoes;
    for (unsigned i = 0; i < n; ++i) {
        const echo_record& e = echoes[i];
        truth_point p;
        const double range = e.range * range_unit_;
        p.x = b.origin.x + range * b.direction.x;
        p.y = b.origin.y + range * b.direction.y;
        p.z = b.origin.z + range * b.direction.z;
        p.amplitude = static_cast<float>(e.amplitude * amplitude_unit_);
        switch (kind) {
        case echo_kind::echo:
            p.reflectance = static_cast<float>(e.reflectance * amplitude_unit_);
            p.deviation = static_cast<float>(e.deviation);
            p.echo_flags = e.echo_flags;
            break;
        case echo_kind::laser_echo:
            p.reflectance = no_value;
            break;
        case echo_kind::laser_echo_qual:
            p.reflectance = no_value;
            p.deviation = static_cast<float>(static_cast<std::uint8_t>(e.deviation));
            p.echo_flags = static_cast<std::uint8_t>(e.echo_flags);
            break;
        case echo_kind::laser_echo_sw:
            p.amplitude = static_cast<float>(e.amplitude);
            p.reflectance = 0.0f;
            break;
        }
        p.facet = b.facet;
        p.echo_position = n == 1 ? 0 : i == 0 ? 1 : i + 1 == n ? 3 : 2;
        p.flags = point_flags(p.echo_position, p.echo_flags, kind == echo_kind::laser_echo_sw, b.facet);
        p.surface = hits[i].surface;
        p.time_seconds = time;
        p.reference_seconds = reference;
        p.frame = frame;
        p.shot = shot_number_;
        truth_->push_back(p);
    }
    // A shot with radiation and no echo, completed by the next shot of its line.
    if (n == 0 && followed_in_line && config_.shots == shot_kind::laser_shot_2angles_rad) {
        truth_point p;
        p.x = b.origin.x + 0.35 * b.direction.x;
        p.y = b.origin.y + 0.35 * b.direction.y;
        p.z = b.origin.z + 0.35 * b.direction.z;
        p.amplitude = static_cast<float>(amplitude_unit_);
        p.reflectance = no_value;
        p.temperature = s.radiation; // the following shot's: the line's radiation
        p.facet = b.facet;
        p.echo_position = 4;
        p.flags = point_flags(4, 0, false, b.facet);
        p.time_seconds = time;
        p.reference_seconds = reference;
        p.frame = frame;
        p.shot = shot_number_;
        truth_->push_back(p);
    }
}

} // namespace tervox_sim
