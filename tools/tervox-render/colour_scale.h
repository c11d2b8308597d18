#pragma once
// The colours of values: a ramp from deep blue through cyan, green and yellow to
// red over the value range of a picture. No colour of the ramp is black, which
// marks pixels without a value (a shot without echo).

#include "rgb_image.h"

namespace tervox_render {

struct value_range {
    double low = 0, high = 1;
};

class colour_scale {
public:
    static constexpr unsigned steps = 256;

    explicit colour_scale(value_range range) : range_(range) {}

    value_range range() const { return range_; }
    // Values outside the range take the colour of its nearer end.
    rgb colour_of(double value) const;
    // Step 0 (low) to steps - 1 (high) of the ramp.
    static rgb step_colour(unsigned step);
    // The value that a colour of the ramp stands for: the middle of the nearest step.
    double value_of(rgb colour) const;

private:
    value_range range_;
};

} // namespace tervox_render
