/*
 * Turns the command line into a checked render_options. The same option table parses the arguments
 * and yields the usage text, so an option added there appears in both. Its handlers write straight
 * into the options and into a small record of what was given. Combinations are checked only after
 * parsing, so options may come in any order, and a request for help or the version skips that
 * check.
 */
#include "render_options.h"

#include "command_line.h"
#include "legend.h"
#include "option_table.h"

namespace tervox_render {

using tervox_tools::parse_count;
using tervox_tools::usage_error;

namespace {

const char usage_start[] = R"(usage: tervox-render [options] URI OUTPUT.png

Draws the stream (a file path, file:PATH, kelm://host:port/current or
dovy://address:port) as a PNG picture with a legend along its bottom:
  top       the points seen from above, x to the right and y up (north), on
            one scale; a point hides those below it; a scale bar in metres
  panorama  one pixel a shot: across the shots of a line (line angle), down the
            lines (frame angle) of the frames taken; coloured by the range of
            the shot's last echo; a shot without echo is black
A stream of several jobs needs --job (each job's points have their own origin).
OUTPUT is written under a temporary name beside it and takes its name only when
the picture is complete.

Options:
)";

const char usage_exit[] = R"(
Exit status: 0 on success, 1 when the picture cannot be made, 2 for a bad command line.
)";

// A picture of this side squared takes about 11 bytes a pixel while it is drawn.
constexpr unsigned max_side = 8192;

// The match is exact: "Top" or an empty value is refused like any other unknown word.
view_kind parse_view(std::string_view text)
{
    if (text == "top") return view_kind::top;
    if (text == "panorama") return view_kind::panorama;
    throw usage_error("--view needs top or panorama, got \"" + std::string(text) + "\"");
}

// Accepts range whatever the view is, because --view may still follow on the command line;
// check_combinations settles whether the two fit.
colouring parse_colouring(std::string_view text)
{
    if (text == "height") return colouring::height;
    if (text == "amplitude") return colouring::amplitude;
    if (text == "range") return colouring::range;
    throw usage_error("--color needs height, amplitude or range, got \"" + std::string(text) + "\"");
}

// The legend needs the width of its ramp and a little more than its own height.
unsigned parse_side(std::string_view option, std::string_view text, unsigned minimum)
{
    return static_cast<unsigned>(parse_count(option, text, minimum, max_side));
}

// What the options set besides render_options.
struct given {
    // Needed because render_options starts with height: without this flag a panorama could not
    // tell that default from an explicit --color height, which it must refuse.
    bool colour = false;
    // Kept apart from width since both options write o.width, so its value cannot show which of
    // them was used.
    bool size = false;
    bool width = false;
};

// The handlers capture o and g by reference, so both must outlive the returned table. Parsing
// errors leave a handler as usage_error, possibly after earlier options have already been stored.
tervox_tools::option_table option_table_of(render_options& o, given& g)
{
    return tervox_tools::option_table({
        {"--view", "top|panorama", "what to draw (default top)", [&](std::string_view v) { o.view = parse_view(v); }},
        {"--color", "NAME", "top: height (default) or amplitude; panorama: range",
         [&](std::string_view v) {
             o.colour = parse_colouring(v);
             g.colour = true;
         }},
        {"--size", "WxH", "the picture's size in pixels, legend included; the\nview keeps its proportions inside",
         [&](std::string_view v) {
             // Splits at the first x: "800x600" has it at index 3, giving "800" for the width and
             // "600" for the height. A capital X is not a separator.
             const std::size_t x = v.find('x');
             if (x == std::string_view::npos) throw usage_error("--size needs WxH, got \"" + std::string(v) + "\"");
             o.width = parse_side("--size", v.substr(0, x), legend_min_width);
             // Twice the legend's height as minimum leaves the view at least as many rows as the
             // legend takes; frame_of subtracts legend_height from this unsigned value.
             o.height = parse_side("--size", v.substr(x + 1), 2 * legend_height);
             g.size = true;
         }},
        {"--width", "N",
         "the picture's width; its height follows the view\n(default: top 600, panorama one pixel a shot)",
         [&](std::string_view v) {
             // Leaves o.height at 0, which tells the top view to derive the height from the extent
             // of the points.
             o.width = parse_side("--width", v, legend_min_width);
             g.width = true;
         }},
        {"--below", "Z", "top: only points below height Z (metres; leaves out a\nceiling)",
         [&](std::string_view v) { o.below = tervox_tools::parse_decimal("--below", v); }},
        tervox_tools::frames_option(o.frames),
        tervox_tools::job_option(o.job),
        {"--quiet", nullptr, "print nothing on success, and no progress line",
         [&](std::string_view) { o.quiet = o.progress.quiet = true; }},
        tervox_tools::progress_option(o.progress),
        {"-h, --help", nullptr, "show this text", [&](std::string_view) { o.help = true; }},
        {"--version", nullptr, "show the library's version and build", [&](std::string_view) { o.version = true; }},
    });
}

// Must run after the whole command line has been parsed. It also completes the options: a panorama
// leaves here with its colouring set to range.
void check_combinations(render_options& o, const given& g)
{
    if (o.uri.empty()) throw usage_error("no stream URI given");
    if (o.output.empty()) throw usage_error("no output file given");
    if (g.size && g.width) throw usage_error("--size and --width exclude each other");
    if (o.view == view_kind::top) {
        if (o.colour == colouring::range) throw usage_error("--view top is coloured by height or amplitude, not range");
    } else {
        if (g.colour && o.colour != colouring::range) throw usage_error("--view panorama is coloured by range only");
        if (o.below) throw usage_error("--below is for --view top");
        o.colour = colouring::range;
    }
}

} // namespace

std::string usage_text()
{
    // The table needs objects to bind its handlers to even though no handler runs here; both live
    // until usage() has returned.
    render_options unused;
    given also_unused;
    return usage_start + option_table_of(unused, also_unused).usage() + usage_exit;
}

render_options parse_render_options(int argc, char** argv)
{
    render_options o;
    given g;
    option_table_of(o, g).parse(argc, argv, tervox_tools::uri_and_output(o.uri, o.output),
                                [&] { return o.help || o.version; });
    // Returns before the check so that --help works without a URI or output. The caller must
    // therefore look at help and version before using the other fields, which may be empty.
    if (o.help || o.version) return o;
    check_combinations(o, g);
    return o;
}

} // namespace tervox_render
