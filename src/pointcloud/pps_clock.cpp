#include "pointcloud/pps_clock.h"

#include <limits>

namespace tessel {

namespace {

constexpr std::uint32_t milliseconds_per_day = 86400000;
constexpr std::uint32_t milliseconds_per_week = 604800000;
constexpr std::uint32_t half_counter = 0x7fffffff;

// The reference time goes back to 0 at the end of each day, or of each week when
// it has counted past one day.
std::uint32_t reference_increment(std::uint32_t last, std::uint32_t now)
{
    if (now >= last) return now - last;
    const std::uint32_t modulus = last < milliseconds_per_day ? milliseconds_per_day : milliseconds_per_week;
    return modulus - last + now;
}

} // namespace

void pps_clock::set_units(double tick_period, double reference_period)
{
    tick_period_ = tick_period;
    reference_period_ = reference_period;
    measured_period_ = tick_period;
    offset_ = 0.0;
}

pps_clock::reading pps_clock::pulse(std::uint32_t systime, std::uint32_t reftime)
{
    std::uint32_t ticks = systime - last_pulse_counter_;
    if (systime < last_pulse_counter_) {
        // The counter wrapped at 4294967295, one short of 2^32.
        --ticks;
        ++pulse_wrap_count_;
    }
    last_pulse_counter_ = systime;

    const std::uint32_t increment = reference_increment(last_reference_time_, reftime);
    accumulated_reference_ += increment;
    last_reference_time_ = reftime;
    offset_ = static_cast<double>(accumulated_reference_) * reference_period_;
    // Two pulses at the same counter value measure nothing: the last period stays.
    if (ticks != 0) measured_period_ = static_cast<double>(increment) * reference_period_ / static_cast<double>(ticks);

    if (!synchronised_) {
        if (!first_pulse_seen_) {
            first_pulse_seen_ = 1;
        } else {
            synchronised_ = 1;
            valid_ = 1;
        }
    }
    const double internal = pulse_wrap_count_ * (tick_period_ * counter_modulus) + systime * tick_period_;
    return {internal, offset_};
}

// Counters are compared with the one before: a step back by more than wrap_step,
// from the high part of the range to the low part, is a wrap; a shorter step back is
// a shot sent twice or out of order, or a damaged counter, and is no wrap; a step
// forward by more than wrap_step goes back over the wrap, to a shot before it. So a
// counter damaged up or down misplaces only its own shot: the step from it to the
// next shot undoes the step to it.
void pps_clock::step_far(std::uint32_t counter, bool crossed)
{
    if (last_shot_counter_ == no_counter) {
        // The first value: the wrap since the last pulse, if any, is its only one.
        shot_wrap_count_ = crossed ? 1 : 0;
    } else if (counter < last_shot_counter_) {
        if (last_shot_counter_ - counter > wrap_step) ++shot_wrap_count_;
    } else {
        --shot_wrap_count_;
    }
}

pps_clock::reading pps_clock::convert(std::uint32_t counter)
{
    // The counter has wrapped since the last pulse when it is now in the lower half
    // and the pulse was in the upper half.
    const bool crossed = counter < half_counter && last_pulse_counter_ > half_counter;
    // A short step forward, the common case, is one test: a step back wraps the
    // 64-bit difference, and before the first conversion the counter before lies
    // above the range.
    if (std::uint64_t{counter} - last_shot_counter_ > wrap_step) [[unlikely]]
        step_far(counter, crossed);
    last_shot_counter_ = counter;

    const double internal = shot_wrap_count_ * (tick_period_ * counter_modulus) + counter * tick_period_;
    const double since_pulse_ticks =
        static_cast<double>(counter) - static_cast<double>(last_pulse_counter_) + (crossed ? counter_modulus : 0.0);
    const double since_pulse = since_pulse_ticks * measured_period_;
    if (synchronised_ && since_pulse > max_pulse_gap) {
        // The pulses were lost: two new ones are needed to synchronise again.
        synchronised_ = 0;
        first_pulse_seen_ = 0;
    }
    const double reference = valid_ ? offset_ + since_pulse : std::numeric_limits<double>::quiet_NaN();
    return {internal, reference};
}

} // namespace tessel
