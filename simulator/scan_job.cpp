// The run of a job: its lines in order, each shot fired at its tick, its echoes
// written and its truth recorded.

#include "simulator/scan_job.h"

#include "simulator/fast_math.h"

#include <array>
#include <cmath>

namespace tervox_sim {
namespace {

namespace type = tessel::type;

} // namespace

// Keeps config, mirror, world and out by reference, so they must outlive the job. Members
// initialise in declaration order: headers_ must stay declared before packed_ and waves_, and the
// two units before the reciprocals taken from them.
scan_job::scan_job(const scanner_config& config, const mirror_geometry& mirror, const scene& world, std::uint64_t seed,
                   unsigned job, packet_encoder& out, std::vector<truth_point>* truth, std::vector<truth_shot>* shots)
    : config_(config), mirror_(mirror), world_(world), job_(job), out_(out), truth_(truth), shots_(shots),
      random_(seed), beams_(config.units, mirror), timing_(timing_of(config, mirror)),
      packed_(out, headers_, config.shots == shot_kind::laser_shot_2angles_rad),
      waves_(out, headers_, config.units, random_), tick_seconds_(config.units.time_unit),
      amplitude_unit_(config.units.amplitude_unit), range_unit_(config.units.range_unit),
      counts_per_metre_(1.0 / range_unit_), counts_per_amplitude_(1.0 / amplitude_unit_),
      total_lines_(config.frames * config.lines_per_frame)
{
    batch_shots_.reserve(packed_writer::max_frame_shots);
    batch_echoes_.reserve(packed_writer::max_frame_shots * 15);
    batch_first_echo_.reserve(packed_writer::max_frame_shots + 1);
    // Uses the drifted tick rate, as the later pulses do, so that pulses stay whole reference
    // seconds apart.
    pulse_origin_tick_ = std::llround(config.pps_first_pulse_seconds * timing_.ticks_per_second);
}

void scan_job::write_line()
{
    const unsigned in_frame = line_ % config_.lines_per_frame;
    if (in_frame == 0) {
        write_empty(type::frame_start_up);
        if (config_.housekeeping) write_housekeeping();
    }
    write_empty(type::line_start_up);
    const std::int64_t start =
        timing_.scan_start + static_cast<std::int64_t>(std::llround(line_ * timing_.line_period));
    // One value for the whole line, between 2750 and 2850.
    const std::uint16_t radiation =
        clamped<std::uint16_t>(2800 + 40 * std::sin(0.05 * line_) + 10 * random_.noise(), 0, 65535);
    if (config_.packed) packed_.key_next();
    for (unsigned k = 0; k < config_.shots_per_line; ++k) fire(k, start, radiation);
    // Shots still batched must go out before line_stop, or they would land after the end of their
    // own line.
    if (config_.packed) flush_batch();
    write_empty(type::line_stop);
    if (in_frame + 1 == config_.lines_per_frame) write_empty(type::frame_stop);
    ++line_;
}

// The pulse loop runs at most twice: pulse 0 goes out as pps_sync_ext, and the next as the plain
// pps_sync that ends the loop.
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
    // At a spacing of 3, neighbours at 0 and 3 can close to 1 and 2 and keep their order; at 2
    // they could meet on one tick.
    if (timing_.ticks_per_shot >= 3 && u.a < config_.timing_jitter) tick += u.b < 0.5 ? 1 : -1;
    // Must precede the shot: pulses due by this tick go out first, after any batched earlier
    // shots, and reference_at() below depends on how many were written.
    write_due_pulses(tick);

    const std::uint32_t facet = (line_ % mirror_.num_facets);
    // Sweeps the window centred on the offset: offset 5000, half window 1000 and 5 shots give
    // steps of 500, from 4000 to 6000.
    const std::uint32_t in_facet = static_cast<std::uint32_t>(mirror_.line_angle_offset) - timing_.half_window +
                                   static_cast<std::uint32_t>(round_to_integer(k * timing_.line_step));
    const std::uint32_t line_count = facet * timing_.counts_per_facet + in_facet;
    const std::uint32_t frame_count = frame_count_at(tick);
    std::uint64_t wraps = 0;
    // A raw count of 4294967300 gives systime 5 and wraps 1.
    const std::uint32_t systime = counter_at(tick, &wraps);
    const beam b = beams_.beam_in_facet(facet, in_facet, frame_count);

    std::array<echo_record, 15> echoes; // uninitialised: filled up to n
    // Both arrays hold 15 entries, so config_.max_echoes must not exceed that.
    std::array<scene_hit, 15> hits;
    // A dropped shot is still written, with no echoes, and skips the random draws its echoes would
    // take.
    const unsigned n = u.c < config_.dropout ? 0 : make_echoes(b, echoes.data(), hits.data());
    const shot_record s{systime, line_count, frame_count, radiation, static_cast<std::uint8_t>(n)};

    if (config_.packed) {
        // Taken before the echoes are appended: shots with 2, 0 and 3 echoes start at 0, 2 and 2.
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
        const double time =
            static_cast<double>(wraps) * (tick_seconds_ * 4294967295.0) + static_cast<double>(systime) * tick_seconds_;
        if (truth_ != nullptr)
            record_truth(s, b, time, reference_at(tick), echoes.data(), hits.data(), n, k + 1 < config_.shots_per_line);
        if (shots_ != nullptr)
            shots_->push_back({systime, line_count, frame_count, radiation, n, b.facet, time, b.origin, b.direction,
                               line_ / config_.lines_per_frame, line_});
    }
    // Advanced only after the waveform has used it, so shots number from 0.
    ++shot_number_;
    echo_total_ += n;
}

} // namespace tervox_sim
