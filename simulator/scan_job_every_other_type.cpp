// Catalogue sample packets: one of every type that the scan does not make
// otherwise, and the housekeeping packets at each frame start.

#include "simulator/scan_job.h"

#include "simulator/catalogue_samples.h"
#include "simulator/scan_packet_types.h"

#include <array>
#include <initializer_list>

namespace tervox_sim {
namespace {

namespace type = tessel::type;

constexpr std::array<unsigned, 5> housekeeping_types = {type::hk_rtc_sys, type::hk_incl, type::hk_scn_1, type::hk_pwr_1,
                                                        type::hk_time};

// Every type that the scan itself writes with this configuration.
tessel::packet_selection types_made(const scanner_config& c)
{
    tessel::packet_selection s;
    for (unsigned t : {type::header, type::units_1, type::device_geometry, type::meas_start, type::meas_stop,
                       type::frame_start_up, type::frame_stop, type::line_start_up, type::line_stop})
        s.set(t);
    if (c.packed) {
        const bool rad = c.shots == shot_kind::laser_shot_2angles_rad;
        s.set(rad ? type::packed_key_laser_shot_2angles_rad : type::packed_key_laser_shot_2angles);
        s.set(rad ? type::packed_frame_laser_shot_2angles_rad : type::packed_frame_laser_shot_2angles);
        s.set(type::packed_key_echo);
        s.set(type::packed_frame_echo);
    } else {
        s.set(shot_type(c));
        s.set(echo_type(c.echoes));
    }
    if (c.pps != pps_reference::none) {
        s.set(type::pps_sync);
        if (c.all_types) s.set(type::pps_sync_ext);
    }
    if (c.waveforms)
        for (unsigned t : {type::sbl_dg_parameters, type::sbl_dg_header, type::sbl_dg_data}) s.set(t);
    if (c.fullwave)
        for (unsigned t : {type::range_calc, type::wfm_dg_lp}) s.set(t);
    if (c.housekeeping)
        for (unsigned t : housekeeping_types) s.set(t);
    return s;
}

} // namespace

// Types the scan does not write, where they change nothing the reader reports:
// before the scan, echoes while no shot is pending, every packet that starts a
// shot followed by line_stop (which completes it without a target).
void scan_job::write_every_other_type()
{
    const tessel::packet_selection made = types_made(config_);
    const std::uint32_t counter = counter_at(0);
    auto missing = [&](unsigned t) { return !made.test(t); };
    for (unsigned t : {type::echo, type::laser_echo, type::laser_echo_qual, type::laser_echo_sw})
        if (missing(t)) out_.write(sample_packet(t, t));

    const bool rad = config_.shots == shot_kind::laser_shot_2angles_rad;
    const unsigned refused_packed[2] = {
        rad ? type::packed_key_laser_shot_2angles : type::packed_key_laser_shot_2angles_rad,
        rad ? type::packed_frame_laser_shot_2angles : type::packed_frame_laser_shot_2angles_rad};
    for (unsigned t = 1; t < tessel::type_count; ++t) {
        if (!missing(t) || t == refused_packed[0] || t == refused_packed[1]) continue;
        switch (t) {
        case type::echo:
        case type::laser_echo:
        case type::laser_echo_qual:
        case type::laser_echo_sw:
        case type::sbl_dg_header:
        case type::sbl_dg_data:
        case type::sbl_dg_data_compressed:
        case type::pps_sync:
        case type::pps_sync_ext:
        case type::laser_shot:
        case type::laser_shot_1angle:
        case type::laser_shot_2angles:
        case type::laser_shot_2angles_rad:
        case type::laser_shot_3angles:
        case type::laser_shot_6angles:
        case type::packed_key_laser_shot_2angles:
        case type::packed_key_laser_shot_2angles_rad:
        case type::packed_frame_laser_shot_2angles:
        case type::packed_frame_laser_shot_2angles_rad:
            break; // written above or below; pulses are always real ones
        case type::units:
        case type::units_2: {
            packet_builder u(t);
            u.set("range_unit", config_.units.range_unit).set("line_circle_count", config_.units.line_circle_count);
            u.set("frame_circle_count", config_.units.frame_circle_count).set("time_unit", config_.units.time_unit);
            if (t == type::units_2) u.set("amplitude_unit", config_.units.amplitude_unit).set("field_5", 0.0);
            out_.write(u);
            break;
        }
        case type::sbl_dg_parameters:
            waves_.write_parameters();
            break;
        case type::range_calc:
            waves_.write_range_calc();
            break;
        default:
            out_.write(sample_packet(t, t));
        }
    }
    // Shots, each completed at once by line_stop, all at the same time counter (a
    // counter that went back would read as a wrap); a packed key before its frame.
    const unsigned packed_key = rad ? type::packed_key_laser_shot_2angles_rad : type::packed_key_laser_shot_2angles;
    const unsigned packed_frame =
        rad ? type::packed_frame_laser_shot_2angles_rad : type::packed_frame_laser_shot_2angles;
    for (const unsigned t : std::initializer_list<unsigned>{
             type::laser_shot, type::laser_shot_1angle, type::laser_shot_2angles, type::laser_shot_2angles_rad,
             type::laser_shot_3angles, type::laser_shot_6angles, packed_key, packed_frame}) {
        if (!missing(t)) continue;
        packet_builder shot(t);
        if (t == type::packed_frame_laser_shot_2angles)
            shot.set_element(0, "systime_delta", -2);
        else if (t != type::packed_frame_laser_shot_2angles_rad)
            shot.set("systime", counter_at(1));
        out_.write(shot);
        write_empty(type::line_stop);
    }
    // A waveform record older than every shot: the reader drops it at the first shot's end.
    if (missing(type::sbl_dg_header) || missing(type::sbl_dg_data) || missing(type::sbl_dg_data_compressed)) {
        packet_builder h(type::sbl_dg_header);
        h.set("systime", counter).set("mark_index", 16);
        out_.write(h);
        out_.write(sample_packet(type::sbl_dg_data, type::sbl_dg_data));
        out_.write(sample_packet(type::sbl_dg_data_compressed, type::sbl_dg_data_compressed));
    }
}

void scan_job::write_housekeeping()
{
    for (unsigned t : housekeeping_types) out_.write(sample_packet(t, line_ + t));
}

} // namespace tervox_sim
