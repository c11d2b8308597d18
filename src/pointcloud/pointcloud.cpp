/*
 * Packet handlers that build up one shot at a time and report its targets through events. Unit and
 * geometry packets fill the instrument state, from which the beam of a shot is worked out. Shot
 * handlers first store their fields in the shot state, then start_shot completes the previous shot
 * before it starts the new one. The echo handlers all go through add_echo, which holds back the
 * newest target until another echo, a shot, a stop or stream damage shows its position. Beams
 * computed ahead depend on the instrument state, so reset and the units and geometry handlers
 * discard them.
 */
#include "pointcloud/pointcloud.h"

#include <cmath>
#include <stdexcept>

namespace tessel {

namespace {

constexpr double pi = 3.141592653589793;
constexpr std::size_t initial_target_capacity = 10;
// Where the synthetic target of a shot without echoes lies along the beam.
constexpr double none_target_range = 0.35;
// Marks an absent reading. It never compares equal, not even to itself, so it has to be tested
// with std::isnan.
constexpr float no_value = std::numeric_limits<float>::quiet_NaN();

// A full turn is 2 pi, so half a step is pi / count: 360 steps give about 0.0087 rad, half a
// degree. A count of zero gives 0 instead of a division by zero.
double half_step_of(std::uint32_t circle_count) { return circle_count != 0 ? pi / circle_count : 0.0; }

vec3 vec3_of(float x, float y, float z) { return {x, y, z}; }

template <class View>
std::uint8_t echo_flag_bits(const View& packet)
{
    // Keeps bits 0 and 2 only: flags of 0x7 become 0x5.
    return static_cast<std::uint8_t>(packet.echo_flags() & 0x5u);
}

} // namespace

pointcloud::pointcloud(bool sync_to_pps) : sync_to_pps_(sync_to_pps) { reset(); }

// The shot state is not reset, so the beam is recomputed for the angle counts it still holds. With
// sync_to_pps, clearing first_valid_shot_consumed_ means that one more completion goes unreported.
void pointcloud::reset()
{
    instrument_ = instrument_state{};
    prefetched_.clear();
    compute_beam();
    target_count_ = 0;
    targets_.assign(initial_target_capacity, target{});
    first_valid_shot_consumed_ = false;
}

void pointcloud::on_header(const header& packet)
{
    header_text_1_.assign(packet.header_text_1().view());
    header_text_2_.assign(packet.header_text_2().view());
    header_text_3_.assign(packet.header_text_3().view());
}

void pointcloud::on_units(const units& packet)
{
    instrument_.range_unit = packet.range_unit();
    instrument_.line_circle_count = packet.line_circle_count();
    // Only the half steps follow a new circle count here; counts_per_facet keeps its value until
    // the next device geometry, so units have to arrive before the geometry that relies on them.
    instrument_.line_half_step = half_step_of(packet.line_circle_count());
    instrument_.frame_half_step = half_step_of(packet.frame_circle_count());
    prefetched_.clear();
    pps_.set_units(packet.time_unit(), 0.001);
}

void pointcloud::on_units_1(const units_1& packet)
{
    instrument_.amplitude_unit = packet.amplitude_unit();
    instrument_.reflectance_unit = packet.amplitude_unit();
}

void pointcloud::on_device_geometry(const device_geometry& packet)
{
    const auto facets = packet.facets();
    const std::uint32_t num_facets = packet.num_facets();
    // All checks come before the first assignment, which is what leaves the state untouched when
    // one of them throws.
    if (num_facets > facets.size()) throw std::runtime_error("on_device_geometry: inconsistent num_facets");
    if (num_facets == 0) throw std::runtime_error("on_device_geometry: number of facets must not be zero");
    // The beam divides line angle counts by the counts per facet.
    if (instrument_.line_circle_count < num_facets)
        throw std::runtime_error("on_device_geometry: line circle count is smaller than num_facets");

    instrument_.num_facets = num_facets;
    // Integer division, at least 1 thanks to the check above: 360 steps over 4 facets give 90, and
    // over 7 facets 51, the remainder being dropped.
    instrument_.counts_per_facet = instrument_.line_circle_count / num_facets;
    instrument_.line_angle_offset = static_cast<std::uint32_t>(packet.line_angle_offset());

    const vec3 origin = vec3_of(packet.laser_origin(0), packet.laser_origin(1), packet.laser_origin(2));
    const vec3 center = vec3_of(packet.mirror_center(0), packet.mirror_center(1), packet.mirror_center(2));
    const vec3 axis = vec3_of(packet.mirror_axis(0), packet.mirror_axis(1), packet.mirror_axis(2));
    instrument_.laser_origin = origin;
    instrument_.laser_direction =
        vec3_of(packet.laser_direction(0), packet.laser_direction(1), packet.laser_direction(2));
    for (int i = 0; i < 3; ++i) instrument_.origin_from_mirror_center[i] = origin[i] - center[i];

    // Facets beyond the table are not used; entries not overwritten keep their values.
    for (std::size_t k = 0; k < facet_table_size && k < facets.size(); ++k) {
        const auto f = facets[k];
        const vec3 normal = vec3_of(f.facet_normal(0), f.facet_normal(1), f.facet_normal(2));
        instrument_.facets[k] = facet_rotation_of(normal, axis, f.facet_distance());
    }
    // Must precede compute_beam, which would otherwise be free to take an entry computed with the
    // previous geometry.
    prefetched_.clear();
    compute_beam();
}

void pointcloud::on_pps_sync(const pps_sync& packet)
{
    const bool was_synchronised = pps_.synchronised();
    pps_.pulse(packet.systime(), packet.reftime());
    // Only the change to synchronised raises the event, not each further pulse.
    if (!was_synchronised && pps_.synchronised()) on_pps_locked();
}

void pointcloud::on_laser_shot(const laser_shot& packet)
{
    // The angle handlers of the newer shot types have already run by now, as the version walk goes
    // from newest to oldest; they only store, and the shot starts here.
    shot_.systime = packet.systime();
    start_shot();
}

void pointcloud::on_laser_shot_1angle(const laser_shot_1angle& packet) { shot_.line_angle_count = packet.line_angle(); }

void pointcloud::on_laser_shot_2angles(const laser_shot_2angles& packet)
{
    shot_.frame_angle_count = packet.frame_angle();
}

void pointcloud::on_laser_shot_2angles_rad(const laser_shot_2angles_rad& packet)
{
    shot_.systime = packet.systime();
    shot_.line_angle_count = packet.line_angle();
    shot_.frame_angle_count = packet.frame_angle();
    // Stored before start_shot because the completion of the previous shot reads it; end_shot then
    // wipes it.
    shot_.temperature = packet.radiation();
    start_shot();
}

void pointcloud::on_laser_shot_6angles(const laser_shot_6angles& packet)
{
    shot_.systime = packet.systime();
    shot_.line_angle_count = packet.line_angle();
    shot_.frame_angle_count = packet.frame_angle();
    shot_.temperature = no_value;
    start_shot();
}

void pointcloud::on_laser_echo(const laser_echo& packet)
{
    add_echo(
        {packet.range(), static_cast<float>(packet.amplitude() * instrument_.amplitude_unit), no_value, 0.0f, 0, 0});
}

void pointcloud::on_laser_echo_qual(const laser_echo_qual& packet)
{
    add_echo({packet.range(), static_cast<float>(packet.amplitude() * instrument_.amplitude_unit), no_value,
              static_cast<float>(packet.deviation()), 0, echo_flag_bits(packet)});
    try_older_versions = false;
}

void pointcloud::on_laser_echo_sw(const laser_echo_sw& packet)
{
    // The amplitude is taken as it is, without amplitude_unit, and the 1 sets sw_echo.
    add_echo({packet.range(), static_cast<float>(packet.amplitude()), 0.0f, 0.0f, 1, 0});
}

void pointcloud::on_echo(const echo& packet) { add_echo(values_of(packet)); }

void pointcloud::on_frame_stop(const frame_stop&)
{
    // Completing first lets the last target be reported before the line end is signalled.
    complete_pending_shot();
    on_line_end();
}
void pointcloud::on_line_stop(const line_stop&)
{
    complete_pending_shot();
    on_line_end();
}
void pointcloud::on_meas_stop(const meas_stop&)
{
    complete_pending_shot();
    on_line_end();
}

void pointcloud::on_stream_damage()
{
    complete_pending_shot();
    compressed_packets::on_stream_damage();
}

void pointcloud::on_shot() {}
void pointcloud::on_shot_end() {}
void pointcloud::on_target(std::uint32_t) {}
void pointcloud::on_pps_locked() {}
void pointcloud::on_pps_lost() {}

void pointcloud::start_shot()
{
    // The completion still sees the previous shot's beam and time, and the
    // radiation reading just stored.
    complete_pending_shot();
    begin_shot();
}

const beam* pointcloud::begin_shot()
{
    shot_.pending = true;

    const bool was_synchronised = pps_.synchronised();
    const pps_clock::reading t = pps_.convert(shot_.systime);
    shot_.internal_time = t.internal;
    shot_.time = sync_to_pps_ ? t.reference : t.internal;
    // The conversion itself can end the synchronised state, hence the comparison of before and
    // after.
    if (was_synchronised && !pps_.synchronised()) on_pps_lost();

    const beam* b = compute_beam();
    on_shot();
    return b;
}

void pointcloud::on_shots_queued()
{
    // Beams announced earlier are used up before a new batch is computed.
    if (expects_shots()) return;
    for_each_queued_shot([this](std::uint32_t line, std::uint32_t frame) {
        expect_shot(line, frame);
        // False once the batch is full, which asks for no further shots.
        return !expects_no_more_shots();
    });
    expected_shots_announced();
}

const beam* pointcloud::compute_beam()
{
    const beam* const prefetched = prefetched_.take(shot_.line_angle_count, shot_.frame_angle_count);
    const auto set = [this](const beam& b) {
        shot_.beam_origin = b.origin;
        shot_.beam_direction = b.direction;
        shot_.facet = b.facet;
        shot_.line_angle = b.line_angle;
        shot_.frame_angle = b.frame_angle;
    };
    if (prefetched)
        set(*prefetched);
    else
        set(beam_of_shot(instrument_, shot_.line_angle_count, shot_.frame_angle_count));
    return prefetched;
}

void pointcloud::add_echo(const echo_values& echo)
{
    if (!shot_.pending) return;
    // Reported before the new target is counted, since last_target() is found from target_count_.
    // With three echoes, the second reports the first as first, the third reports the second as
    // interior, and the completion reports the third as last.
    if (reporting_allowed() && target_count_ > 0) on_target(position_before_next_echo(target_count_));

    fill_from_echo(target_at(target_count_), echo);
    ++target_count_;
}

void pointcloud::complete_pending_shot()
{
    // Call this once per completion: with sync_to_pps it also uses up the one completion that is
    // withheld.
    if (reports_completion()) {
        if (target_count_ != 0) {
            on_target(position_at_completion(target_count_));
        } else if (shot_.pending && !std::isnan(shot_.temperature)) {
            // Only a shot can lack echoes: a reading that arrives while no shot is
            // pending (the first shot packet, or the first after a stop) has no
            // shot to report it for.
            target& t = target_at(0);
            fill_from_shot(t, none_target_range);
            t.amplitude = static_cast<float>(instrument_.amplitude_unit);
            t.reflectance = no_value;
            t.deviation = 0.0f;
            t.sw_echo = 0;
            t.echo_flag0 = 0;
            t.echo_flag2 = 0;
            // Set before on_target, so that last_target() finds element 0.
            target_count_ = 1;
            on_target(echo_positions::none);
        }
    }
    // Runs even when nothing may be reported, so on_shot_end still comes for a pending shot. The
    // count is cleared only afterwards, leaving the targets readable during that event.
    end_shot();
    target_count_ = 0;
}

// Growing the list can move it, so a reference from an earlier call must not be kept. An element
// in use before still holds its old values, and the caller has to overwrite each field.
target& pointcloud::target_at(std::uint32_t index)
{
    if (index >= targets_.size()) targets_.resize(index + 1);
    return targets_[index];
}

} // namespace tessel
