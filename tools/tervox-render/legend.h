#pragma once
// The strip under a picture that says how to read it: the colour ramp with the
// values at its ends, and for a map a scale bar of a round number of metres.

#include "colour_scale.h"
#include "rgb_image.h"

#include <optional>
#include <string>

namespace tervox_render {

inline constexpr int legend_height = 30;
// The narrowest picture whose legend fits.
inline constexpr unsigned legend_min_width = 240;

struct legend {
    const colour_scale* colours = nullptr;
    std::string unit; // after the ramp's values ("m"), or empty
    std::optional<double> metres_per_pixel; // a map's scale: a scale bar is drawn
};

// Draws the legend into the last legend_height rows of the picture.
void draw_legend(rgb_image& image, const legend& what);

// A value as the legend writes it, with as many decimals as the span needs ("-1.25").
std::string legend_number(double value, double span);

} // namespace tervox_render
