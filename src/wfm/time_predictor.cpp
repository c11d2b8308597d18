/*
 * Turns a series of times into whole-picosecond residuals: start fixes the origin, then each next
 * call depends on the state left by the one before.
 */
#include "wfm/time_predictor.h"

#include <cmath>
#include <limits>

namespace tessel {

std::int64_t truncated_picoseconds(double seconds)
{
    const double ps = std::trunc(seconds * 1e12);
    // NaN would fail both range checks below and reach the cast, which is undefined for it.
    if (std::isnan(ps)) return 0;
    // 2^63 is exactly representable; anything at or beyond it saturates.
    constexpr double limit = 9223372036854775808.0;
    if (ps >= limit) return std::numeric_limits<std::int64_t>::max();
    if (ps < -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ps);
}

void time_predictor::start(double origin)
{
    origin_ = origin;
    previous_ = 0.0;
    increment_ = 0.0;
}

time_predictor::step time_predictor::next(double t)
{
    const double d = t - origin_;
    const std::int64_t v = truncated_picoseconds(d - previous_ - increment_);
    const double reconstructed = (increment_ + previous_) + static_cast<double>(v) * 1e-12 + origin_;
    // Must precede the update of previous_. From origin 0, times 1 s and 2 s give residuals 10^12
    // and 0.
    increment_ = d - previous_;
    previous_ = d;
    return {v, reconstructed};
}

} // namespace tessel
