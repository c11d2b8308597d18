/*
 * Paints the legend over the bottom rows of a finished picture: the background first, as it would
 * cover the rest, then the ramp at the right and, where a scale is given, the bar at the left. The
 * bar gets at most a quarter of the width and the ramp about half, which keeps them apart. Both
 * write their labels through legend_number.
 */
#include "legend.h"

#include "bitmap_font.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tervox_render {

namespace {

constexpr rgb strip_colour{48, 48, 48};
constexpr rgb ink{235, 235, 235};
constexpr int margin = 10;
constexpr int bar_top = 5, bar_thickness = 8, label_top = 17;

// The longest of 1, 2 and 5 times a power of ten metres that fits the pixels.
double round_length(double metres_per_pixel, int most_pixels)
{
    const double most = most_pixels * metres_per_pixel;
    // At 0.05 metres a pixel and 60 pixels, most is 3 and length starts at 1; 5 is too long and 2
    // fits, so the bar is 2 m, or 40 pixels. The larger factor is tried first so that the longest
    // fit wins.
    double length = std::pow(10.0, std::floor(std::log10(most)));
    for (double factor : {5.0, 2.0})
        if (length * factor <= most) return length * factor;
    return length;
}

void draw_scale_bar(rgb_image& image, int top, double metres_per_pixel, int most_pixels)
{
    const double metres = round_length(metres_per_pixel, most_pixels);
    const int pixels = std::max(1, static_cast<int>(std::lround(metres / metres_per_pixel)));
    image.fill(margin, top + bar_top + 3, pixels, 2, ink);
    image.fill(margin, top + bar_top, 1, bar_thickness, ink);
    image.fill(margin + pixels - 1, top + bar_top, 1, bar_thickness, ink);
    // Ten times the length as span gives just the decimals a round length needs: "2 m", "0.5 m",
    // "0.05 m".
    draw_text(image, margin, top + label_top, legend_number(metres, 10 * metres) + " m", ink);
}

void draw_ramp(rgb_image& image, int top, const legend& what)
{
    // At most one pixel a step; the lower limit also keeps width - 1, a divisor below, above zero.
    const int width = std::clamp(static_cast<int>(image.width()) / 2 - margin, 60, int(colour_scale::steps));
    const int left = static_cast<int>(image.width()) - margin - width;
    for (int x = 0; x < width; ++x)
        // The ramp's ends are its first and last steps, whatever its width.
        image.fill(left + x, top + bar_top, 1, bar_thickness,
                   colour_scale::step_colour(x * (colour_scale::steps - 1) / (width - 1)));
    const value_range range = what.colours->range();
    const double span = range.high - range.low;
    const std::string unit = what.unit.empty() ? "" : " " + what.unit;
    const std::string high = legend_number(range.high, span) + unit;
    draw_text(image, left, top + label_top, legend_number(range.low, span) + unit, ink);
    // Set back by its own width, so that the text ends where the ramp ends.
    draw_text(image, left + width - text_width(high), top + label_top, high, ink);
}

} // namespace

std::string legend_number(double value, double span)
{
    // A span of 3 gives one decimal; a value of -0.04 is then below half of 0.1 and comes out as
    // "0.0", not "-0.0".
    const int decimals = span >= 10 ? 0 : span >= 1 ? 1 : span >= 0.1 ? 2 : 3;
    // A value that rounds to zero is written without a sign.
    if (std::fabs(value) < 0.5 * std::pow(10.0, -decimals)) value = 0;
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

void draw_legend(rgb_image& image, const legend& what)
{
    const int top = static_cast<int>(image.height()) - legend_height;
    image.fill(0, top, static_cast<int>(image.width()), legend_height, strip_colour);
    draw_ramp(image, top, what);
    if (what.metres_per_pixel) draw_scale_bar(image, top, *what.metres_per_pixel, static_cast<int>(image.width()) / 4);
}

} // namespace tervox_render
