#pragma once
// Turns the measurement packets of a stream into 3D targets. Keeps what earlier
// packets announced (units, mirror geometry, the PPS reference), computes each
// shot's beam and time, and makes a target of each echo of the shot. Targets are
// reported one step late through on_target: each new echo reports the previous
// target of its shot (first or interior), the shot's completion reports the last
// one (or the single one). Packed frames reach the same handlers through the
// compressed_packets base.

#include "packets/compressed_packets.h"
#include "pointcloud/beam.h"
#include "pointcloud/instrument_state.h"
#include "pointcloud/pps_clock.h"
#include "pointcloud/prefetched_beams.h"
#include "pointcloud/target.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tessel {

struct plain_shot_run;

// What the targets of one shot's echo packets (echo) share, and how each echo's body
// (its three words) gives the rest: the writers of a run's points turn echo bodies
// into them without a target in between. The values are those of the target that the
// echo handler makes.
struct shot_targets {
    vec3 origin;
    vec3 direction;
    double range_unit;
    double amplitude_unit;
    double reflectance_unit;
    double time; // seconds
    float temperature;
    std::uint32_t facet;
    bool pps_locked;

    static echo packet_of(const basic_buffer::word* body)
    {
        auto* words = const_cast<basic_buffer::word*>(body);
        return {words, words + 3};
    }
    // The target's position, metres.
    void position(const basic_buffer::word* body, float xyz[3]) const
    {
        const double range = packet_of(body).range() * range_unit;
        xyz[0] = static_cast<float>(origin[0] + range * direction[0]);
        xyz[1] = static_cast<float>(origin[1] + range * direction[1]);
        xyz[2] = static_cast<float>(origin[2] + range * direction[2]);
    }
    float amplitude(const basic_buffer::word* body) const
    {
        return static_cast<float>(packet_of(body).amplitude() * amplitude_unit);
    }
    float reflectance(const basic_buffer::word* body) const
    {
        return static_cast<float>(packet_of(body).reflectance() * reflectance_unit);
    }
    // A 16-bit count, as the target's float holds it.
    static std::int16_t deviation(const basic_buffer::word* body) { return packet_of(body).deviation(); }
    // Bits 0 and 2 of the echo's flags: the target's echo_flag0 and echo_flag2.
    static std::uint32_t echo_flags(const basic_buffer::word* body) { return packet_of(body).echo_flags() & 0x5u; }

    // The position among its shot's `echoes` echoes of echo k.
    static std::uint32_t echo_position(std::size_t k, std::size_t echoes) noexcept
    {
        if (echoes == 1) return echo_positions::single;
        if (k == 0) return echo_positions::first;
        return k + 1 == echoes ? echo_positions::last : echo_positions::interior;
    }
    // The position of echo k + 1, which follows echo k, among `echoes` (when it comes).
    static std::uint32_t echo_position_after(std::size_t k, std::size_t echoes) noexcept
    {
        return k + 2 == echoes ? echo_positions::last : echo_positions::interior;
    }
};

// The shot being measured: from its shot packet until the next shot packet or a
// frame_stop, line_stop or meas_stop completes it.
struct shot_state {
    std::uint32_t line_angle_count = 0;
    std::uint32_t frame_angle_count = 0;
    std::uint32_t systime = 0; // time counter of the shot
    // Radiation reading; the completion of the previous shot uses it, so a newly
    // started shot has none (NaN).
    float temperature = std::numeric_limits<float>::quiet_NaN();
    double time = 0.0; // seconds: PPS-referenced with sync_to_pps, else internal
    double internal_time = 0.0; // seconds since the counter started
    vec3 beam_direction = {0.0, 0.0, 0.0};
    vec3 beam_origin = {0.0, 0.0, 0.0};
    std::uint32_t facet = 0;
    double line_angle = 0.0; // radians
    double frame_angle = 0.0; // radians
    bool pending = false;
};

class pointcloud : public compressed_packets {
public:
    // With sync_to_pps, target times are PPS-referenced and no target is reported
    // before the reference is valid.
    explicit pointcloud(bool sync_to_pps);

    // Restores the instrument defaults and recomputes the beam from them; empties
    // the target list. The PPS clock and the header texts stay.
    void reset();

    void on_header(const header& packet) override;
    void on_units(const units& packet) override;
    void on_units_1(const units_1& packet) override;
    // Throws std::runtime_error, leaving the state as it was, for a geometry that
    // names no facet, more facets than it carries, or more facets than line steps.
    void on_device_geometry(const device_geometry& packet) override;
    void on_pps_sync(const pps_sync& packet) override;
    void on_laser_shot(const laser_shot& packet) override;
    void on_laser_shot_1angle(const laser_shot_1angle& packet) override;
    void on_laser_shot_2angles(const laser_shot_2angles& packet) override;
    void on_laser_shot_2angles_rad(const laser_shot_2angles_rad& packet) override;
    void on_laser_shot_6angles(const laser_shot_6angles& packet) override;
    void on_laser_echo(const laser_echo& packet) override;
    // Makes the echo's one target and ends the version walk, so the laser_echo
    // handler does not make a second target of the same echo.
    void on_laser_echo_qual(const laser_echo_qual& packet) override;
    void on_laser_echo_sw(const laser_echo_sw& packet) override;
    void on_echo(const echo& packet) override;
    void on_frame_stop(const frame_stop& packet) override;
    void on_line_stop(const line_stop& packet) override;
    void on_meas_stop(const meas_stop& packet) override;
    // The pending shot ends with the echoes it has: those after the damage are not its.
    void on_stream_damage() override;

    // Shots expected to come (their line and frame angle counts): their beams are
    // computed in one batch when the shots are announced. A shot that does not come
    // as expected just has its own computed.
    void expect_shot(std::uint32_t line_angle_count, std::uint32_t frame_angle_count)
    {
        prefetched_.add(line_angle_count, frame_angle_count);
    }
    void expected_shots_announced() { prefetched_.compute(instrument_); }
    bool expects_shots() const { return !prefetched_.used_up(); }
    bool expects_no_more_shots() const { return prefetched_.full(); }

    // The packets of the first `shots` shots of a run of plain shot packets and their
    // echoes: what their handlers do, packet by packet, with the targets that on_target
    // would see reported a shot at a time instead, in order: report(shot_targets, echo
    // bodies, count, echoes) gives the first `count` targets of a shot with `echoes`
    // echoes, each from its body. The last shot is left pending, as its packets leave
    // it. Run: a plain_shot_run or a queued_shot_run. Defined in pointcloud/plain_shot_pass.h.
    template <class Run, class Report>
    void take_plain_shots(const Run& run, std::size_t shots, Report&& report);

    bool sync_to_pps() const { return sync_to_pps_; }
    const instrument_state& instrument() const { return instrument_; }
    const shot_state& shot() const { return shot_; }
    const pps_clock& pps() const { return pps_; }

    // The targets of the current shot: elements 0 to target_count() - 1. The list
    // is reused from shot to shot and only grows.
    const std::vector<target>& targets() const { return targets_; }
    std::uint32_t target_count() const { return target_count_; }
    // The target that on_target reports.
    const target& last_target() const { return targets_[target_count_ - 1]; }
    bool first_valid_shot_consumed() const { return first_valid_shot_consumed_; }

    const std::string& header_text_1() const { return header_text_1_; }
    const std::string& header_text_2() const { return header_text_2_; }
    const std::string& header_text_3() const { return header_text_3_; }

protected:
    // Events for derived classes, all no-ops here.
    // A shot's beam and time have been computed.
    virtual void on_shot();
    // The pending shot is complete; its targets were reported, its state is still there.
    virtual void on_shot_end();
    // last_target() is ready; echo_position is one of echo_positions.
    virtual void on_target(std::uint32_t echo_position);
    virtual void on_pps_locked();
    virtual void on_pps_lost();

    // Packed shots: their beams are computed together, 64 at a time, as they are handed over.
    void on_shots_queued() override;

    // Reports the pending shot's last target (or a none target for a shot without
    // echoes that carries a radiation reading) and ends the shot.
    void complete_pending_shot();

private:
    // The attributes of an echo packet, before the beam places it.
    struct echo_values {
        std::int32_t range;
        float amplitude;
        float reflectance;
        float deviation;
        std::uint8_t sw_echo;
        std::uint8_t flags; // bits 0 and 2 are used
    };

    // The echo position of a shot's target reported when the next echo comes, after
    // `targets` of them (the first included), and of its last target at the completion.
    static std::uint32_t position_before_next_echo(std::size_t targets) noexcept
    {
        return targets == 1 ? echo_positions::first : echo_positions::interior;
    }
    static std::uint32_t position_at_completion(std::size_t targets) noexcept
    {
        return targets == 1 ? echo_positions::single : echo_positions::last;
    }
    // Ends the pending shot once its targets are reported: no radiation reading is
    // left for the next one (nor, for the caller to see to, a target).
    void end_shot()
    {
        if (shot_.pending) on_shot_end();
        shot_.pending = false;
        shot_.temperature = std::numeric_limits<float>::quiet_NaN();
    }

    // Completes the previous shot and starts the one whose fields are in the shot state.
    void start_shot();
    // Starts the shot whose fields are in the shot state: its time, beam and on_shot.
    // Returns the prefetched entry that the beam was copied from, or null.
    const beam* begin_shot();
    // The shot's beam into the shot state; returns the prefetched entry it came from, or null.
    const beam* compute_beam();
    void add_echo(const echo_values& echo);
    bool reporting_allowed() const { return !sync_to_pps_ || pps_.valid(); }
    // Whether the completion of the pending shot reports its targets; with sync_to_pps
    // the first shot completed after the reference became valid started before it
    // and is not reported.
    bool reports_completion()
    {
        if (!reporting_allowed()) return false;
        if (sync_to_pps_ && !first_valid_shot_consumed_) {
            first_valid_shot_consumed_ = true;
            return false;
        }
        return true;
    }
    echo_values values_of(const echo& packet) const
    {
        return {packet.range(),
                static_cast<float>(packet.amplitude() * instrument_.amplitude_unit),
                static_cast<float>(packet.reflectance() * instrument_.reflectance_unit),
                static_cast<float>(packet.deviation()),
                0,
                static_cast<std::uint8_t>(packet.echo_flags() & 0x5u)};
    }
    // What the current shot's targets share. Its beam is read from the entry it was
    // copied from, when there is one, rather than from the copy just written.
    shot_targets targets_of_shot(const beam* prefetched) const
    {
        return {prefetched ? prefetched->origin : shot_.beam_origin,
                prefetched ? prefetched->direction : shot_.beam_direction,
                instrument_.range_unit,
                instrument_.amplitude_unit,
                instrument_.reflectance_unit,
                shot_.time,
                shot_.temperature,
                shot_.facet,
                pps_.synchronised()};
    }
    // A free element at index `index` of the target list, appended when needed.
    target& target_at(std::uint32_t index);
    // Position on the current beam, and the attributes that come from the shot.
    void fill_from_shot(target& t, double range) const
    {
        t.x = static_cast<float>(shot_.beam_origin[0] + range * shot_.beam_direction[0]);
        t.y = static_cast<float>(shot_.beam_origin[1] + range * shot_.beam_direction[1]);
        t.z = static_cast<float>(shot_.beam_origin[2] + range * shot_.beam_direction[2]);
        t.time = shot_.time;
        t.pps_locked = pps_.synchronised() ? 1 : 0;
        t.facet = shot_.facet;
        t.temperature = shot_.temperature;
    }
    // The target of an echo of the current shot.
    void fill_from_echo(target& t, const echo_values& echo) const
    {
        fill_from_shot(t, echo.range * instrument_.range_unit);
        t.amplitude = echo.amplitude;
        t.reflectance = echo.reflectance;
        t.deviation = echo.deviation;
        t.sw_echo = echo.sw_echo;
        t.echo_flag0 = echo.flags & 0x1u;
        t.echo_flag2 = (echo.flags >> 2) & 0x1u;
    }

    bool sync_to_pps_;
    instrument_state instrument_;
    shot_state shot_;
    pps_clock pps_;
    prefetched_beams prefetched_;
    std::vector<target> targets_;
    std::uint32_t target_count_ = 0;
    bool first_valid_shot_consumed_ = false;
    std::string header_text_1_;
    std::string header_text_2_;
    std::string header_text_3_;
};

} // namespace tessel
