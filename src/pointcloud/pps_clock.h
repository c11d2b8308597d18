#pragma once
// The scanner's free-running 32-bit time counter as seconds, in two scales:
// internal time (from the nominal tick period) and time of the external
// reference clock whose pulses (counter latched at the pulse, reference time in
// milliseconds of the day or week) arrive as pps_sync packets. Between pulses the
// clock interpolates with the tick period measured over the last pulse interval.

#include <cstdint>

namespace tessel {

class pps_clock {
public:
    // One counter value in both scales; reference is NaN until the clock is valid
    // (for a pulse it is the reference time of that pulse).
    struct reading {
        double internal;
        double reference;
    };

    // The counter wraps modulo this number of ticks, not 2^32.
    static constexpr double counter_modulus = 4294967295.0;

    // Seconds per counter tick and per reference time unit; flags and counters stay.
    void set_units(double tick_period, double reference_period);

    // A reference pulse latched at counter value systime with reference time reftime.
    reading pulse(std::uint32_t systime, std::uint32_t reftime);

    // A counter value of a shot or waveform, converted in arrival order.
    reading convert(std::uint32_t counter);

    // Two pulses seen and no gap of more than 1.5 s since.
    bool synchronised() const { return synchronised_ != 0; }
    // A reference time has been established; stays set for the clock's life.
    bool valid() const { return valid_ != 0; }

    double tick_period() const { return tick_period_; }
    double reference_period() const { return reference_period_; }
    double measured_period() const { return measured_period_; }
    double offset() const { return offset_; }
    std::uint64_t accumulated_reference() const { return accumulated_reference_; }
    std::uint32_t pulse_wrap_count() const { return pulse_wrap_count_; }
    // Below 0 when the first shots converted came after the wrap and a later one from before it.
    std::int64_t shot_wrap_count() const { return shot_wrap_count_; }

private:
    // A step from the last shot counter to this one that is no short step forward:
    // counts the wrap that it crosses, if any.
    void step_far(std::uint32_t counter, bool crossed);

    // A gap longer than this since the last pulse means the pulses were lost.
    static constexpr double max_pulse_gap = 1.5;
    // A step of the shot counter longer than this, back or forward, crosses its wrap:
    // half the range less 2^23. Damage to the counter's top byte moves it by a
    // multiple of 2^24 (a flip of the top bit by half the range), so the step to a
    // damaged counter and the step from it to the next shot are taken alike, and
    // cancel, as long as the two shots around it are less than 2^23 ticks apart. A
    // stretch without shots longer than this (214 s at 0.1 us a tick) reads as a step back.
    static constexpr std::uint32_t wrap_step = 0x7f800000;

    double tick_period_ = 1e-7;
    double reference_period_ = 0.001;
    std::uint32_t last_reference_time_ = 0;
    std::uint64_t accumulated_reference_ = 0;
    std::uint32_t last_pulse_counter_ = 0;
    std::uint32_t pulse_wrap_count_ = 0;
    double measured_period_ = 1e-7;
    double offset_ = 0.0;
    // The counter of the last converted value; above the counter's range before the first.
    static constexpr std::uint64_t no_counter = std::uint64_t{1} << 32;
    std::uint64_t last_shot_counter_ = no_counter;
    std::int64_t shot_wrap_count_ = 0;
    std::uint8_t first_pulse_seen_ = 0;
    std::uint8_t synchronised_ = 0;
    std::uint8_t valid_ = 0;
};

} // namespace tessel
