// The job's packets: the preface, shots and echoes one packet each, and the
// packed form's batches.

#include "simulator/scan_job.h"

#include "simulator/scan_packet_types.h"

#include "packets/packet_views.h"

#include <array>
#include <span>
#include <string>

namespace tervox_sim {
namespace {

namespace type = tessel::type;

// Keeps at most the first 16 characters. "serial " leaves room for 9 digits and "seed " for 11, so
// a longer seed loses its last digits.
std::string clipped(std::string s) { return s.size() > 16 ? s.substr(0, 16) : s; }

} // namespace

// Writes what precedes the job's first line, so run() calls it once per job before write_line().
// The order is header, units, mirror geometry, the optional parameter and sample packets, and
// meas_start last.
void scan_job::write_preface()
{
    std::vector<unsigned> short_types;
    // Without short_ids the list stays empty. The packed form needs four entries, a key and a
    // frame type each for shots and echoes, and shot_type() would give only the key. The types
    // appended below are listed whether or not this configuration writes them.
    if (config_.short_ids) {
        if (config_.packed) {
            const bool rad = config_.shots == shot_kind::laser_shot_2angles_rad;
            short_types = {rad ? type::packed_frame_laser_shot_2angles_rad : type::packed_frame_laser_shot_2angles,
                           rad ? type::packed_key_laser_shot_2angles_rad : type::packed_key_laser_shot_2angles,
                           type::packed_frame_echo, type::packed_key_echo};
        } else {
            short_types = {shot_type(config_), echo_type(config_.echoes)};
        }
        for (unsigned t : {type::line_start_up, type::line_stop, type::pps_sync, type::sbl_dg_header, type::sbl_dg_data,
                           type::wfm_dg_lp})
            short_types.push_back(t);
    }
    const std::string serial = clipped("serial " + std::to_string(1000 + job_));
    const std::string seed = clipped("seed " + std::to_string(config_.seed));
    headers_.write_header_packet(out_, short_types, {"tervox-sim", serial, seed});

    std::array<word, 5> units{};
    tessel::units_1 u(units.data(), units.data() + units.size());
    u.set_range_unit(config_.units.range_unit);
    u.set_line_circle_count(config_.units.line_circle_count);
    u.set_frame_circle_count(config_.units.frame_circle_count);
    u.set_time_unit(config_.units.time_unit);
    u.set_amplitude_unit(config_.units.amplitude_unit);
    headers_.write(out_, type::units_1, units);

    // The packet is 424 bits plus 128 per facet, rounded up to 32-bit words: 3 facets give 808
    // bits, so 26 words. The array has room for the four facets that checked() allows at most, and
    // only geometry_words of it are written.
    const std::size_t geometry_words = (424 + 128 * mirror_.num_facets + 31) / 32;
    std::array<word, (424 + 128 * 4 + 31) / 32> geometry{};
    tessel::device_geometry g(geometry.data(), geometry.data() + geometry_words);
    for (unsigned i = 0; i < 3; ++i) {
        g.set_laser_origin(i, mirror_.laser_origin[i]);
        g.set_laser_direction(i, mirror_.laser_direction[i]);
        g.set_mirror_center(i, mirror_.mirror_center[i]);
        g.set_mirror_axis(i, mirror_.mirror_axis[i]);
    }
    g.set_line_angle_offset(mirror_.line_angle_offset);
    g.set_num_facets(mirror_.num_facets);
    for (unsigned k = 0; k < mirror_.num_facets; ++k) {
        const auto f = g.facets()[k];
        for (unsigned i = 0; i < 3; ++i) f.set_facet_normal(i, mirror_.facets[k].normal[i]);
        f.set_facet_distance(mirror_.facets[k].distance);
    }
    headers_.write(out_, type::device_geometry, std::span<const word>(geometry.data(), geometry_words));

    if (config_.waveforms) waves_.write_parameters();
    if (config_.fullwave) waves_.write_range_calc();
    // The sample shots written here are each closed by a line_stop, so none is still pending when
    // meas_start follows.
    if (config_.all_types) write_every_other_type();
    write_empty(type::meas_start);
}

// Tests the same shot kind as shot_type(), so the type written matches the one listed in the
// preface. Only the radian layout carries the shot's radiation.
void scan_job::write_shot_packet(const shot_record& s)
{
    if (config_.shots == shot_kind::laser_shot_2angles_rad) {
        std::array<word, 4> body{};
        tessel::laser_shot_2angles_rad v(body.data(), body.data() + body.size());
        v.set_systime(s.systime);
        v.set_line_angle(s.line_count);
        v.set_frame_angle(s.frame_count);
        v.set_radiation(s.radiation);
        headers_.write(out_, type::laser_shot_2angles_rad, body);
    } else {
        std::array<word, 3> body{};
        tessel::laser_shot_2angles v(body.data(), body.data() + body.size());
        v.set_systime(s.systime);
        v.set_line_angle(s.line_count);
        v.set_frame_angle(s.frame_count);
        headers_.write(out_, type::laser_shot_2angles, body);
    }
}

// Each layout keeps a different part of the echo, and record_truth() must leave out the same
// fields, or the truth would differ from what the packets hold. The body has room for the largest
// layout; the two-word ones pass on only its first two words.
void scan_job::write_echo_packet(const echo_record& e)
{
    std::array<word, 3> body{};
    switch (config_.echoes) {
    case echo_kind::echo: {
        tessel::echo v(body.data(), body.data() + 3);
        v.set_range(e.range);
        v.set_amplitude(e.amplitude);
        v.set_reflectance(e.reflectance);
        v.set_echo_flags(e.echo_flags);
        v.set_deviation(e.deviation);
        headers_.write(out_, type::echo, body);
        return;
    }
    case echo_kind::laser_echo: {
        tessel::laser_echo v(body.data(), body.data() + 2);
        v.set_range(e.range);
        v.set_amplitude(e.amplitude);
        headers_.write(out_, type::laser_echo, std::span<const word>(body.data(), 2));
        return;
    }
    case echo_kind::laser_echo_qual: {
        tessel::laser_echo_qual v(body.data(), body.data() + 2);
        v.set_range(e.range);
        v.set_amplitude(e.amplitude);
        // The narrowing loses nothing: make_echoes() sets only flag bits 0 and 2 and clamps the
        // deviation to 0 to 255.
        v.set_echo_flags(static_cast<std::uint8_t>(e.echo_flags));
        v.set_deviation(static_cast<std::uint8_t>(e.deviation));
        headers_.write(out_, type::laser_echo_qual, std::span<const word>(body.data(), 2));
        return;
    }
    case echo_kind::laser_echo_sw: {
        tessel::laser_echo_sw v(body.data(), body.data() + 2);
        // The amplitude is the same raw count as in the other layouts, but record_truth() reports
        // it unscaled for this one.
        v.set_range(e.range);
        v.set_amplitude(e.amplitude);
        headers_.write(out_, type::laser_echo_sw, std::span<const word>(body.data(), 2));
        return;
    }
    }
}

// Waveforms of the batch's shots, then their echoes, then the shots.
void scan_job::flush_batch()
{
    // write_due_pulses() also flushes, at whatever point a pulse falls due, so the batch can be
    // empty here.
    if (batch_shots_.empty()) return;
    // The extra entry closes the last shot's range. Shots with 2, 0 and 1 echoes have starts 0, 2,
    // 2; adding 3 gives lengths 2, 0 and 1.
    batch_first_echo_.push_back(static_cast<std::uint32_t>(batch_echoes_.size()));
    const std::span<const echo_record> all(batch_echoes_);
    for (std::size_t i = 0; i < batch_shots_.size(); ++i) {
        const auto echoes = all.subspan(batch_first_echo_[i], batch_first_echo_[i + 1] - batch_first_echo_[i]);
        // Shot numbers are counted back from shot_number_: at 100 with 8 shots in the batch they
        // run from 92 to 99.
        if (config_.waveforms)
            waves_.write_shot_waveform(batch_shots_[i], echoes, shot_number_ - batch_shots_.size() + i);
        if (config_.fullwave) waves_.write_fullwave(echoes);
    }
    packed_.write_echoes(all);
    packed_.write_shots(batch_shots_);
    // All three are cleared together, since an end index left in batch_first_echo_ would shift the
    // next batch's ranges. The span over batch_echoes_ must not be used after this.
    batch_shots_.clear();
    batch_echoes_.clear();
    batch_first_echo_.clear();
}

} // namespace tervox_sim
