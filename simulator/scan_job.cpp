#include "simulator/scan_job.h"

#include "simulator/catalogue_samples.h"
#include "simulator/fast_math.h"

#include "packets/packet_views.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

namespace tervox_sim {
namespace {

namespace type = tessel::type;

constexpr std::uint64_t counter_modulus = 4294967295u;  // the time counter wraps here, not at 2^32
constexpr float no_value = std::numeric_limits<float>::quiet_NaN();

unsigned shot_type(const scanner_config& c)
{
    if (c.packed)
        return c.shots == shot_kind::laser_shot_2angles_rad ? type::packed_key_laser_shot_2angles_rad : type::packed_key_laser_shot_2angles;
    return c.shots == shot_kind::laser_shot_2angles_rad ? type::laser_shot_2angles_rad : type::laser_shot_2angles;
}

unsigned echo_type(echo_kind k)
{
    switch (k) {
    case echo_kind::laser_echo: return type::laser_echo;
    case echo_kind::laser_echo_qual: return type::laser_echo_qual;
    case echo_kind::laser_echo_sw: return type::laser_echo_sw;
    default: return type::echo;
    }
}

constexpr std::array<unsigned, 5> housekeeping_types = {type::hk_rtc_sys, type::hk_incl, type::hk_scn_1, type::hk_pwr_1, type::hk_time};

// Every type that the scan itself writes with this configuration.
tessel::packet_selection types_made(const scanner_config& c)
{
    tessel::packet_selection s;
    for (unsigned t : {type::header, type::units_1, type::device_geometry, type::meas_start, type::meas_stop, type::frame_start_up,
                       type::frame_stop, type::line_start_up, type::line_stop})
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

// The flag bits of the library's point record for a target read without PPS synchronisation.
std::uint16_t point_flags(unsigned echo_position, std::uint16_t echo_flags, bool sw_echo, std::uint32_t facet)
{
    std::uint16_t f = echo_position == 4 ? 16 : static_cast<std::uint16_t>(echo_position);
    if (echo_flags & 1) f |= 4;
    if (echo_flags & 4) f |= 8;
    if (sw_echo) f |= 32;
    return static_cast<std::uint16_t>(f | (facet % 4) << 8);
}

template <class T>
T clamped(double v, double low, double high)
{
    return static_cast<T>(round_to_integer(std::clamp(v, low, high)));
}

std::string clipped(std::string s) { return s.size() > 16 ? s.substr(0, 16) : s; }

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

scan_job::scan_job(const scanner_config& config, const mirror_geometry& mirror, const scene& world, std::uint64_t seed,
                   unsigned job, packet_encoder& out, std::vector<truth_point>* truth, std::vector<truth_shot>* shots)
    : config_(config),
      mirror_(mirror),
      world_(world),
      job_(job),
      out_(out),
      truth_(truth),
      shots_(shots),
      random_(seed),
      beams_(config.units, mirror),
      timing_(timing_of(config, mirror)),
      packed_(out, headers_, config.shots == shot_kind::laser_shot_2angles_rad),
      waves_(out, headers_, config.units, random_),
      tick_seconds_(config.units.time_unit),
      amplitude_unit_(config.units.amplitude_unit),
      range_unit_(config.units.range_unit),
      counts_per_metre_(1.0 / range_unit_),
      counts_per_amplitude_(1.0 / amplitude_unit_),
      total_lines_(config.frames * config.lines_per_frame)
{
    batch_shots_.reserve(packed_writer::max_frame_shots);
    batch_echoes_.reserve(packed_writer::max_frame_shots * 15);
    batch_first_echo_.reserve(packed_writer::max_frame_shots + 1);
    pulse_origin_tick_ = std::llround(config.pps_first_pulse_seconds * timing_.ticks_per_second);
}

void scan_job::write_preface()
{
    std::vector<unsigned> short_types;
    if (config_.short_ids) {
        if (config_.packed) {
            const bool rad = config_.shots == shot_kind::laser_shot_2angles_rad;
            short_types = {rad ? type::packed_frame_laser_shot_2angles_rad : type::packed_frame_laser_shot_2angles,
                           rad ? type::packed_key_laser_shot_2angles_rad : type::packed_key_laser_shot_2angles,
                           type::packed_frame_echo, type::packed_key_echo};
        } else {
            short_types = {shot_type(config_), echo_type(config_.echoes)};
        }
        for (unsigned t : {type::line_start_up, type::line_stop, type::pps_sync, type::sbl_dg_header, type::sbl_dg_data, type::wfm_dg_lp})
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
    if (config_.all_types) write_every_other_type();
    write_empty(type::meas_start);
}

void scan_job::write_line()
{
    const unsigned in_frame = line_ % config_.lines_per_frame;
    if (in_frame == 0) {
        write_empty(type::frame_start_up);
        if (config_.housekeeping) write_housekeeping();
    }
    write_empty(type::line_start_up);
    const std::int64_t start = timing_.scan_start + static_cast<std::int64_t>(std::llround(line_ * timing_.line_period));
    const std::uint16_t radiation = clamped<std::uint16_t>(2800 + 40 * std::sin(0.05 * line_) + 10 * random_.noise(), 0, 65535);
    for (unsigned k = 0; k < config_.shots_per_line; ++k) fire(k, start, radiation);
    if (config_.packed) flush_batch();
    write_empty(type::line_stop);
    if (in_frame + 1 == config_.lines_per_frame) write_empty(type::frame_stop);
    ++line_;
}

void scan_job::write_end()
{
    if (config_.packed) flush_batch();
    // A stream that shows every type has a pps_sync even when it ends before the second pulse.
    if (config_.all_types)
        while (!plain_pulse_written_) write_pulse();
    write_empty(type::meas_stop);
}

void scan_job::fire(unsigned k, std::int64_t line_tick, std::uint16_t radiation)
{
    // One draw decides the jitter (early or late by a tick) and the dropout.
    const random_source::quartet u = random_.coarse_uniforms();
    std::int64_t tick = line_tick + k * timing_.ticks_per_shot;
    if (timing_.ticks_per_shot >= 3 && u.a < config_.timing_jitter) tick += u.b < 0.5 ? 1 : -1;
    write_due_pulses(tick);

    const std::uint32_t facet = (line_ % mirror_.num_facets);
    const std::uint32_t in_facet = static_cast<std::uint32_t>(mirror_.line_angle_offset) - timing_.half_window +
                                   static_cast<std::uint32_t>(round_to_integer(k * timing_.line_step));
    const std::uint32_t line_count = facet * timing_.counts_per_facet + in_facet;
    const std::uint32_t frame_count = frame_count_at(tick);
    std::uint64_t wraps = 0;
    const std::uint32_t systime = counter_at(tick, &wraps);
    const beam b = beams_.beam_in_facet(facet, in_facet, frame_count);

    std::array<echo_record, 15> echoes;  // uninitialised: filled up to n
    std::array<scene_hit, 15> hits;
    const unsigned n = u.c < config_.dropout ? 0 : make_echoes(b, echoes.data(), hits.data());
    const shot_record s{systime, line_count, frame_count, radiation, static_cast<std::uint8_t>(n)};

    if (config_.packed) {
        batch_first_echo_.push_back(static_cast<std::uint32_t>(batch_echoes_.size()));
        batch_shots_.push_back(s);
        batch_echoes_.insert(batch_echoes_.end(), echoes.begin(), echoes.begin() + n);
        if (config_.fullwave || batch_shots_.size() == packed_writer::max_frame_shots) flush_batch();
    } else {
        if (config_.fullwave) waves_.write_fullwave({echoes.data(), n});
        write_shot_packet(s);
        for (unsigned i = 0; i < n; ++i) write_echo_packet(echoes[i]);
        if (config_.waveforms) waves_.write_shot_waveform(s, {echoes.data(), n}, shot_number_);
    }

    if (truth_ != nullptr || shots_ != nullptr) {
        // The internal time as the reader computes it: whole wraps of the counter, then its value.
        const double time = static_cast<double>(wraps) * (tick_seconds_ * 4294967295.0) + static_cast<double>(systime) * tick_seconds_;
        if (truth_ != nullptr) record_truth(s, b, time, reference_at(tick), echoes.data(), hits.data(), n, k + 1 < config_.shots_per_line);
        if (shots_ != nullptr)
            shots_->push_back({systime, line_count, frame_count, radiation, n, b.facet, time, b.origin, b.direction, line_ / config_.lines_per_frame, line_});
    }
    ++shot_number_;
    echo_total_ += n;
}

unsigned scan_job::make_echoes(const beam& b, echo_record* echoes, scene_hit* hits)
{
    const unsigned n = world_.trace(b.origin, b.direction, config_.min_range, config_.max_range, hits, config_.max_echoes);
    double passed = 1.0;  // share of the beam that reached this surface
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
        e.deviation = clamped<std::int16_t>(2 + 30 * (1 - h.cos_incidence) + 3 * (u.a > u.c ? u.a - u.c : u.c - u.a), 0, 255);
        e.echo_flags = static_cast<std::uint16_t>((amplitude_db > 50 ? 1 : 0) | (h.look->transmittance > 0 ? 4 : 0));
        passed *= h.look->transmittance;
    }
    return n;
}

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
        v.set_echo_flags(static_cast<std::uint8_t>(e.echo_flags));
        v.set_deviation(static_cast<std::uint8_t>(e.deviation));
        headers_.write(out_, type::laser_echo_qual, std::span<const word>(body.data(), 2));
        return;
    }
    case echo_kind::laser_echo_sw: {
        tessel::laser_echo_sw v(body.data(), body.data() + 2);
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
    if (batch_shots_.empty()) return;
    batch_first_echo_.push_back(static_cast<std::uint32_t>(batch_echoes_.size()));
    const std::span<const echo_record> all(batch_echoes_);
    for (std::size_t i = 0; i < batch_shots_.size(); ++i) {
        const auto echoes = all.subspan(batch_first_echo_[i], batch_first_echo_[i + 1] - batch_first_echo_[i]);
        if (config_.waveforms) waves_.write_shot_waveform(batch_shots_[i], echoes, shot_number_ - batch_shots_.size() + i);
        if (config_.fullwave) waves_.write_fullwave(echoes);
    }
    packed_.write_echoes(all);
    packed_.write_shots(batch_shots_);
    batch_shots_.clear();
    batch_echoes_.clear();
    batch_first_echo_.clear();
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
    const std::int64_t tick = pulse_origin_tick_ + std::llround(static_cast<double>(pulses_written_) * timing_.ticks_per_second);
    const std::uint64_t modulus = config_.pps == pps_reference::time_of_week ? 604800000u : 86400000u;
    const auto reference = static_cast<std::uint32_t>((config_.pps_first_reference_ms + 1000 * pulses_written_) % modulus);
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

// The frame turns at a constant rate from the scan's start; counts wrap at a full turn.
std::uint32_t scan_job::frame_count_at(std::int64_t tick) const
{
    const double fcc = config_.units.frame_circle_count;
    double turn = std::floor(timing_.frame_rate * static_cast<double>(tick - timing_.scan_start));
    turn -= fcc * std::floor(turn * timing_.turns_per_frame_count);
    if (turn >= fcc) turn -= fcc;
    if (turn < 0) turn += fcc;
    return static_cast<std::uint32_t>(turn);
}

std::uint32_t scan_job::counter_at(std::int64_t tick, std::uint64_t* wraps) const
{
    const std::uint64_t c = config_.time_counter_start + static_cast<std::uint64_t>(tick);
    if (wraps != nullptr) *wraps = c / counter_modulus;
    return static_cast<std::uint32_t>(c % counter_modulus);
}

// The reference clock's time of a tick, once two pulses have given the reference;
// it runs on past midnight or the end of the week, as the reader accumulates it.
double scan_job::reference_at(std::int64_t tick) const
{
    if (pulses_written_ < 2) return std::numeric_limits<double>::quiet_NaN();
    return config_.pps_first_reference_ms / 1000.0 + static_cast<double>(tick - pulse_origin_tick_) / timing_.ticks_per_second;
}

void scan_job::record_truth(const shot_record& s, const beam& b, double time, double reference, const echo_record* echoes,
                            const scene_hit* hits, unsigned n, bool followed_in_line)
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
        case echo_kind::laser_echo: p.reflectance = no_value; break;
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
        p.temperature = s.radiation;  // the following shot's: the line's radiation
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
    const unsigned refused_packed[2] = {rad ? type::packed_key_laser_shot_2angles : type::packed_key_laser_shot_2angles_rad,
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
            break;  // written above or below; pulses are always real ones
        case type::units:
        case type::units_2: {
            packet_builder u(t);
            u.set("range_unit", config_.units.range_unit).set("line_circle_count", config_.units.line_circle_count);
            u.set("frame_circle_count", config_.units.frame_circle_count).set("time_unit", config_.units.time_unit);
            if (t == type::units_2) u.set("amplitude_unit", config_.units.amplitude_unit).set("field_5", 0.0);
            out_.write(u);
            break;
        }
        case type::sbl_dg_parameters: waves_.write_parameters(); break;
        case type::range_calc: waves_.write_range_calc(); break;
        default: out_.write(sample_packet(t, t));
        }
    }
    // Shots, each completed at once by line_stop, all at the same time counter (a
    // counter that went back would read as a wrap); a packed key before its frame.
    const unsigned packed_key = rad ? type::packed_key_laser_shot_2angles_rad : type::packed_key_laser_shot_2angles;
    const unsigned packed_frame = rad ? type::packed_frame_laser_shot_2angles_rad : type::packed_frame_laser_shot_2angles;
    for (const unsigned t : std::initializer_list<unsigned>{type::laser_shot, type::laser_shot_1angle, type::laser_shot_2angles, type::laser_shot_2angles_rad,
                       type::laser_shot_3angles, type::laser_shot_6angles, packed_key, packed_frame}) {
        if (!missing(t)) continue;
        packet_builder shot(t);
        if (t == type::packed_frame_laser_shot_2angles) shot.set_element(0, "systime_delta", -2);
        else if (t != type::packed_frame_laser_shot_2angles_rad) shot.set("systime", counter_at(1));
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
