#pragma once
// One job of a simulated stream: its packets, line by line, into one packet
// encoder (a single stream or one job of a multiplexed stream), and its truth.
//
// The class runs the job (scan_job.cpp); its parts live by concept: the timing
// model and PPS pulses (scan_job_timing.cpp, its reads of a tick at the end of
// this file), the echo model
// (scan_job_echoes.cpp), packets and packed batches (scan_job_packets.cpp),
// ground truth (scan_job_truth.cpp), and the catalogue sample packets of every
// other type and housekeeping (scan_job_every_other_type.cpp).

#include "simulator/instrument.h"
#include "simulator/packed_writer.h"
#include "simulator/packet_encoder.h"
#include "simulator/packet_headers.h"
#include "simulator/random.h"
#include "simulator/scanner_simulator.h"
#include "simulator/scene.h"
#include "simulator/shot_records.h"
#include "simulator/waveform_writer.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace tervox_sim {

class scan_job {
public:
    // truth and shots may be null (nothing recorded).
    scan_job(const scanner_config& config, const mirror_geometry& mirror, const scene& world, std::uint64_t seed,
             unsigned job, packet_encoder& out, std::vector<truth_point>* truth, std::vector<truth_shot>* shots);

    // Header, units, geometry, the optional parameter packets and meas_start.
    void write_preface();
    bool finished() const { return line_ >= total_lines_; }
    // The next line, with frame_start_up before a frame's first line and
    // frame_stop after its last.
    void write_line();
    // meas_stop (the caller writes the end marker).
    void write_end();

    std::uint64_t shot_count() const { return shot_number_; }
    std::uint64_t echo_count() const { return echo_total_; }

private:
    struct timing {
        std::int64_t ticks_per_shot;
        double line_step; // line counts between shots
        double line_period; // ticks from one line (facet) to the next
        double frame_rate; // frame counts per tick
        double turns_per_frame_count;
        double ticks_per_second; // of the counter, against the reference clock
        std::int64_t scan_start; // tick of the first line
        std::uint32_t half_window;
        std::uint32_t counts_per_facet;
    };
    static timing timing_of(const scanner_config& config, const mirror_geometry& mirror);

    void fire(unsigned k, std::int64_t line_tick, std::uint16_t radiation);
    unsigned make_echoes(const beam& b, echo_record* echoes, scene_hit* hits);
    void write_shot_packet(const shot_record& s);
    void write_echo_packet(const echo_record& e);
    void flush_batch();
    void write_due_pulses(std::int64_t tick);
    void write_pulse();
    void write_every_other_type();
    void write_housekeeping();
    void write_empty(unsigned type_index) { headers_.write(out_, type_index, {}); }
    void record_truth(const shot_record& s, const beam& b, double time, double reference, const echo_record* echoes,
                      const scene_hit* hits, unsigned n, bool followed_in_line);
    std::uint32_t counter_at(std::int64_t tick, std::uint64_t* wraps = nullptr) const;
    std::uint32_t frame_count_at(std::int64_t tick) const;
    double reference_at(std::int64_t tick) const;

    const scanner_config& config_;
    const mirror_geometry& mirror_;
    const scene& world_;
    unsigned job_;
    packet_encoder& out_;
    std::vector<truth_point>* truth_;
    std::vector<truth_shot>* shots_;
    random_source random_;
    beam_model beams_;
    timing timing_;
    packet_headers headers_;
    packed_writer packed_;
    waveform_writer waves_;
    double tick_seconds_;
    double amplitude_unit_;
    double range_unit_;
    double counts_per_metre_;
    double counts_per_amplitude_;

    unsigned total_lines_;
    unsigned line_ = 0;
    std::uint64_t shot_number_ = 0;
    std::uint64_t echo_total_ = 0;
    std::uint64_t pulses_written_ = 0;
    bool plain_pulse_written_ = false;
    std::int64_t pulse_origin_tick_ = 0; // of pulse 0

    // The packed form writes a batch of shots after their echoes.
    std::vector<shot_record> batch_shots_;
    std::vector<echo_record> batch_echoes_;
    std::vector<std::uint32_t> batch_first_echo_;
};

// The timing model's reads of a tick, made for every shot: inline, so that fire()
// compiles them in (the rest of the timing model is in scan_job_timing.cpp).

// The frame turns at a constant rate from the scan's start; counts wrap at a full turn.
inline std::uint32_t scan_job::frame_count_at(std::int64_t tick) const
{
    const double fcc = config_.units.frame_circle_count;
    double turn = std::floor(timing_.frame_rate * static_cast<double>(tick - timing_.scan_start));
    turn -= fcc * std::floor(turn * timing_.turns_per_frame_count);
    if (turn >= fcc) turn -= fcc;
    if (turn < 0) turn += fcc;
    return static_cast<std::uint32_t>(turn);
}

inline std::uint32_t scan_job::counter_at(std::int64_t tick, std::uint64_t* wraps) const
{
    constexpr std::uint64_t counter_modulus = 4294967295u; // the time counter wraps here, not at 2^32
    const std::uint64_t c = config_.time_counter_start + static_cast<std::uint64_t>(tick);
    if (wraps != nullptr) *wraps = c / counter_modulus;
    return static_cast<std::uint32_t>(c % counter_modulus);
}

// The reference clock's time of a tick, once two pulses have given the reference;
// it runs on past midnight or the end of the week, as the reader accumulates it.
inline double scan_job::reference_at(std::int64_t tick) const
{
    if (pulses_written_ < 2) return std::numeric_limits<double>::quiet_NaN();
    return config_.pps_first_reference_ms / 1000.0 +
           static_cast<double>(tick - pulse_origin_tick_) / timing_.ticks_per_second;
}

} // namespace tervox_sim
