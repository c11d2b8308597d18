/*
 * Turns a stream of points into a map seen from above, with a legend below it. draw_top_view
 * passes values through a chain of helpers: read_points filters the stream, frame_of fits a scale
 * and origin around the points, layer_of keeps one value per pixel, and range_of finds the ends of
 * the colour ramp. The order matters, because each step needs the result of an earlier one.
 * read_points throws rather than return an empty vector, and frame_of relies on that when it
 * starts from the first point.
 */
#include "top_view.h"

#include "colour_scale.h"
#include "conversion_error.h"
#include "job_survey.h"
#include "legend.h"
#include "point_source.h"
#include "progress_line.h"
#include "tool_messages.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

namespace tervox_render {

using tervox_tools::conversion_error;

namespace {

constexpr unsigned default_width = 600;
constexpr int margin = 4;
// Tested as a bit, so other flags of the same point do not matter.
constexpr std::uint16_t none_target_flag = 0x10; // a shot without echo, not a surface
constexpr std::uint32_t batch_size = 10000;

struct drawn_point {
    float x, y, z, amplitude;
};

// Several jobs stand at several places: their points in one picture would mislead.
tervox_tools::stream_kind kind_of_reading(const render_options& o)
{
    if (o.job) return tervox_tools::stream_kind::one_job;
    // Without a job name, the count is asked only of a source that passes this test. For other
    // sources, or when no count comes back, the points are read without this check.
    if (tervox_tools::can_be_read_twice(o.uri)) {
        const std::optional<std::size_t> jobs = tervox_tools::announced_jobs(o.uri, false);
        if (jobs && *jobs >= 2)
            throw conversion_error(o.uri + " holds " + std::to_string(*jobs) + " jobs: give --job NAME");
    }
    return tervox_tools::stream_kind::points;
}

std::vector<drawn_point> read_points(const render_options& o)
{
    tervox_tools::point_source source(o.uri, false, batch_size, kind_of_reading(o), o.job.value_or(""));
    std::vector<drawn_point> points;
    // frame rises at each batch that begins a frame, so the first frame is number 1. delivered
    // counts points before any filter, which lets the end of the function tell a job without
    // points from a selection that left none.
    std::uint64_t frame = 0, delivered = 0;
    tervox_tools::progress_line progress(o.progress.shown(), "tervox-render", tervox_tools::progress_unit::points);
    for (;;) {
        // Made anew in each round: after a tolerated failure it is still as constructed, not a
        // leftover of the round before, and goes on to the count test.
        tervox_tools::point_batch batch;
        try {
            batch = source.read();
        } catch (const tervox_tools::stream_error& e) {
            // Other failures pass on unchanged, and the points gathered so far are dropped.
            if (!tervox_tools::ends_after_failure(source)) throw;
            progress.make_room_for_message();
            std::cerr << "tervox-render: warning: " << o.uri
                      << ": cut short: " << tervox_tools::plain_library_message(e.library_message())
                      << "; the points before the cut are drawn" << std::endl;
        }
        if (batch.count == 0) break;
        delivered += batch.count;
        progress.update(delivered);
        if (batch.begins_frame) ++frame;
        // Ends the reading at the first batch past the range: with last = 3, the batch that begins
        // frame 4 stops the loop and the rest of the stream is not read.
        if (frame > o.frames.last) break;
        if (!o.frames.holds(frame)) continue;
        for (std::uint32_t i = 0; i < batch.count; ++i) {
            const float* xyz = batch.xyz + 3 * std::size_t{i};
            // The height limit is exclusive: with 2.0, a point at exactly 2.0 is left out.
            if ((batch.attributes[i].flags & none_target_flag) != 0 || (o.below && xyz[2] >= *o.below)) continue;
            points.push_back({xyz[0], xyz[1], xyz[2], batch.attributes[i].amplitude});
        }
    }
    progress.finish();
    if (o.job && delivered == 0) throw conversion_error("no points of job \"" + *o.job + "\" in " + o.uri);
    if (points.empty())
        throw conversion_error("no points to draw in " + o.uri + " (of the frames and heights asked for)");
    return points;
}

// Where the map lies: pixel column c covers x from west + c * metres_per_pixel on,
// row r covers y from north - r * metres_per_pixel down.
struct map_frame {
    unsigned width = 0, height = 0; // of the map, above the legend
    double metres_per_pixel = 1, west = 0, north = 0;

    // floor, not a plain cast, keeps points west of the map off it: half a pixel outside gives
    // column -1, where a cast would round towards zero and give column 0.
    int column_of(double x) const { return static_cast<int>(std::floor((x - west) / metres_per_pixel)); }
    // Measured down from north, because rows grow downwards while y grows upwards.
    int row_of(double y) const { return static_cast<int>(std::floor((north - y) / metres_per_pixel)); }
};

// Fits the points into the map with a margin on each side; needs at least one point.
map_frame frame_of(const std::vector<drawn_point>& points, const render_options& o)
{
    float low_x = points[0].x, high_x = low_x, low_y = points[0].y, high_y = low_y;
    for (const drawn_point& p : points) {
        low_x = std::min(low_x, p.x), high_x = std::max(high_x, p.x);
        low_y = std::min(low_y, p.y), high_y = std::max(high_y, p.y);
    }
    // A single point or a line still gets an area.
    const double dx = std::max(double(high_x - low_x), 1e-3), dy = std::max(double(high_y - low_y), 1e-3);
    map_frame m;
    m.width = o.width ? o.width : default_width;
    if (o.height) {
        // The height asked for is that of the whole picture, so the legend's share comes off
        // first.
        m.height = o.height - legend_height;
        // The coarser scale wins so that both extents fit. For a map of 600 by 400 pixels and
        // points spanning 59.2 by 78.4 m, the width needs 0.1 m a pixel and the height 0.2, so 0.2
        // is used.
        m.metres_per_pixel = std::max(dx / (m.width - 2 * margin), dy / (m.height - 2 * margin));
    } else {
        // The width alone sets the scale and the height follows: 74 m over 592 pixels gives 0.125
        // m a pixel, and 37 m of y then takes 296 rows plus 8 of margin, 304.
        m.metres_per_pixel = dx / (m.width - 2 * margin);
        m.height = static_cast<unsigned>(std::ceil(dy / m.metres_per_pixel)) + 2 * margin;
    }
    // Puts the middle of the points at the middle of the map, so spare room is split evenly. For x
    // from 0 to 74 m at 0.125 m a pixel, west is 37 - 300 * 0.125 = -0.5, which is the 4 pixel
    // margin.
    m.west = (low_x + high_x) / 2.0 - m.width / 2.0 * m.metres_per_pixel;
    m.north = (low_y + high_y) / 2.0 + m.height / 2.0 * m.metres_per_pixel;
    return m;
}

// The values shown: the highest point of each pixel wins.
struct top_layer {
    // Both run row by row from the north-west corner. top holds the height that decides which
    // point wins, value what is coloured; NaN in value marks a pixel without a point.
    std::vector<float> top, value;
};

top_layer layer_of(const std::vector<drawn_point>& points, const map_frame& m, colouring colour)
{
    const std::size_t size = std::size_t{m.width} * m.height;
    // Starting at minus infinity lets the first point of a pixel win at whatever height it has.
    top_layer layer{std::vector<float>(size, -std::numeric_limits<float>::infinity()),
                    std::vector<float>(size, std::numeric_limits<float>::quiet_NaN())};
    for (const drawn_point& p : points) {
        const int c = m.column_of(p.x), r = m.row_of(p.y);
        if (c < 0 || r < 0 || c >= int(m.width) || r >= int(m.height)) continue;
        const std::size_t at = std::size_t(r) * m.width + std::size_t(c);
        // Only a lower point is turned away, so of two points at equal height the later one gives
        // the amplitude.
        if (p.z < layer.top[at]) continue;
        layer.top[at] = p.z;
        layer.value[at] = colour == colouring::height ? p.z : p.amplitude;
    }
    return layer;
}

// Heights from the lowest to the highest shown; amplitudes without the brightest and
// faintest 1 percent, which would leave the rest of the ramp to few colours.
value_range range_of(const top_layer& layer, colouring colour)
{
    std::vector<float> shown;
    for (float v : layer.value)
        if (!std::isnan(v)) shown.push_back(v);
    // Counted in pixels, not points: 250 filled pixels give a trim of 2, so the ramp runs from
    // index 2 to index 247 in sorted order. Below 100 pixels nothing is trimmed.
    const std::size_t trim = colour == colouring::amplitude ? shown.size() / 100 : 0;
    // Puts just the element at this rank in place, which is cheaper than a full sort. The second
    // call may reorder the values again because low has already been copied.
    std::nth_element(shown.begin(), shown.begin() + trim, shown.end());
    const double low = shown[trim];
    std::nth_element(shown.begin(), shown.end() - 1 - trim, shown.end());
    return {low, shown[shown.size() - 1 - trim]};
}

} // namespace

picture draw_top_view(const render_options& o)
{
    const std::vector<drawn_point> points = read_points(o);
    const map_frame m = frame_of(points, o);
    const top_layer layer = layer_of(points, m, o.colour);
    const colour_scale colours(range_of(layer, o.colour));
    // The legend's rows are added below the map, so map row r is also picture row r. Pixels
    // without a value keep the image's black.
    picture p{rgb_image(m.width, m.height + legend_height), {}, {}};
    for (unsigned r = 0; r < m.height; ++r)
        for (unsigned c = 0; c < m.width; ++c)
            if (const float v = layer.value[std::size_t{r} * m.width + c]; !std::isnan(v))
                p.image.set(int(c), int(r), colours.colour_of(v));
    const bool height = o.colour == colouring::height;
    draw_legend(p.image, {&colours, height ? "m" : "", m.metres_per_pixel});
    // With west, north and the scale, a reader can turn a pixel back into coordinates; the map
    // height tells where the legend begins.
    p.texts = {{"tervox view", "top"},
               {"tervox color", height ? "height" : "amplitude"},
               {"tervox metres per pixel", exact_text(m.metres_per_pixel)},
               {"tervox west", exact_text(m.west)},
               {"tervox north", exact_text(m.north)},
               {"tervox map height", std::to_string(m.height)},
               {"tervox color low", exact_text(colours.range().low)},
               {"tervox color high", exact_text(colours.range().high)}};
    // Counts the points that passed the filters, including those hidden under a higher one.
    p.summary = "top view of " + std::to_string(points.size()) + " points, " +
                legend_number(m.metres_per_pixel * 100, 1) + " cm a pixel";
    return p;
}

} // namespace tervox_render
