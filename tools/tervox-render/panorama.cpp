/*
 * Draws a grid of shot ranges as an image, one line of shots below the other. The grid is read
 * whole first, because the scale depends on its size and the colours on its lowest and highest
 * range. Each pixel then looks up its shot by dividing by the scale, so enlarging repeats shots
 * and shrinking skips some.
 */
#include "panorama.h"

#include "colour_scale.h"
#include "legend.h"
#include "shot_grid.h"

#include <algorithm>
#include <cmath>

namespace tervox_render {

namespace {

value_range range_of(const shot_grid& grid)
{
    // The inverted start lets the first range replace both ends; if no shot has an echo it stays
    // inverted and 0 to 1 is used.
    value_range range{INFINITY, -INFINITY};
    for (const auto& line : grid.lines)
        for (float r : line)
            if (!std::isnan(r)) range = {std::min(range.low, double(r)), std::max(range.high, double(r))};
    return range.low <= range.high ? range : value_range{0, 1};
}

// Pixels a shot: 1 unless a size is asked for; the same across and down.
double scale_of(const shot_grid& grid, const render_options& o)
{
    const double across = double(grid.longest_line()), down = double(grid.lines.size());
    // The smaller ratio makes both directions fit: 1000 shots by 500 lines in 800 by 630 pixels
    // gives min(0.8, 1.2) = 0.8. A height needs a width with it.
    if (o.height) return std::min(o.width / across, (o.height - legend_height) / down);
    return o.width ? o.width / across : 1.0;
}

} // namespace

picture draw_panorama(const render_options& o)
{
    const shot_grid grid = read_shot_grid(o);
    const double scale = scale_of(grid, o);
    // The small subtraction keeps a product that rounding left just above a whole number from
    // adding a pixel.
    const auto map_width = static_cast<unsigned>(std::ceil(grid.longest_line() * scale - 1e-9));
    const auto map_height = static_cast<unsigned>(std::ceil(grid.lines.size() * scale - 1e-9));
    const unsigned width = o.width ? o.width : std::max(map_width, legend_min_width);
    const unsigned height = o.height ? o.height : map_height + legend_height;
    const colour_scale colours(range_of(grid));
    picture p{rgb_image(width, height), {}, {}};
    for (unsigned y = 0; y < std::min(map_height, height - legend_height); ++y) {
        // Rounding in y / scale could reach the line count, so the index is held to the last line.
        const auto& line = grid.lines[std::min(grid.lines.size() - 1, std::size_t(y / scale))];
        for (unsigned x = 0; x < map_width; ++x) {
            const std::size_t shot = std::size_t(x / scale);
            // Lines may differ in length; past the end of a short one the pixels are left unset.
            if (shot < line.size() && !std::isnan(line[shot]))
                p.image.set(int(x), int(y), colours.colour_of(line[shot]));
        }
    }
    draw_legend(p.image, {&colours, "m", std::nullopt});
    p.texts = {{"tervox view", "panorama"},
               {"tervox color", "range"},
               {"tervox pixels per shot", exact_text(scale)},
               {"tervox color low", exact_text(colours.range().low)},
               {"tervox color high", exact_text(colours.range().high)}};
    p.summary =
        "panorama of " + std::to_string(grid.shots()) + " shots in " + std::to_string(grid.lines.size()) + " lines";
    return p;
}

} // namespace tervox_render
