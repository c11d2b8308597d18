/*
 * Turns values into colours of a 256-step ramp and back. colour_of scales a value to a step, which
 * step_colour blends from two neighbouring stops; value_of searches those same steps for the
 * nearest colour. With a range of 0 to 10, 2.5 takes step 64, which reads back as about 2.52.
 */
#include "colour_scale.h"

#include <algorithm>
#include <cmath>

namespace tervox_render {

namespace {

// Evenly spaced stops of the ramp.
constexpr rgb stops[] = {{40, 20, 150}, {20, 150, 240}, {40, 200, 90}, {245, 215, 20}, {215, 35, 25}};
constexpr unsigned stop_count = sizeof stops / sizeof stops[0];

std::uint8_t between(std::uint8_t a, std::uint8_t b, double t)
{
    return static_cast<std::uint8_t>(std::lround(a + (b - a) * t));
}

int squared_distance(rgb a, rgb b)
{
    const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

} // namespace

rgb colour_scale::step_colour(unsigned step)
{
    // Step 100 gives at = 1.57: 57% of the way from stop 1 to stop 2, or (31, 178, 155).
    const double at = std::min(step, steps - 1) * double(stop_count - 1) / (steps - 1);
    // The last step gives at = 4; held to 3 with t = 1, it keeps below + 1 inside stops.
    const unsigned below = std::min(static_cast<unsigned>(at), stop_count - 2);
    const double t = at - below;
    const rgb a = stops[below], b = stops[below + 1];
    return {between(a.r, b.r, t), between(a.g, b.g, t), between(a.b, b.b, t)};
}

rgb colour_scale::colour_of(double value) const
{
    const double span = range_.high - range_.low;
    // A range of no width has nothing to divide by, so its values take the middle step, 128.
    const double t = span > 0 ? (value - range_.low) / span : 0.5;
    const double step = std::floor(std::clamp(t, 0.0, 1.0) * steps);
    return step_colour(static_cast<unsigned>(std::min(step, double(steps - 1))));
}

double colour_scale::value_of(rgb colour) const
{
    unsigned nearest = 0;
    for (unsigned step = 1; step < steps; ++step)
        if (squared_distance(step_colour(step), colour) < squared_distance(step_colour(nearest), colour))
            nearest = step;
    return range_.low + (range_.high - range_.low) * (nearest + 0.5) / steps;
}

} // namespace tervox_render
