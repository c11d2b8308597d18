#pragma once
// What tervox-render is asked to draw: the stream, the picture file, the view and
// its colouring, the size, and the frames and job to take.

#include "progress_line.h"
#include "stream_selection.h"

#include <optional>
#include <string>

namespace tervox_render {

enum class view_kind { top, panorama };
enum class colouring { height, amplitude, range };

struct render_options {
    std::string uri;
    std::string output;
    view_kind view = view_kind::top;
    colouring colour = colouring::height; // the view's own when not given
    unsigned width = 0, height = 0; // 0: from the view (the height also from --width)
    std::optional<double> below; // top view: only points below this height
    tervox_tools::frame_range frames;
    std::optional<std::string> job;
    bool quiet = false;
    tervox_tools::progress_choice progress; // --quiet turns the line off too
    bool help = false;
    bool version = false;
};

// Throws tervox_tools::usage_error for a bad command line.
render_options parse_render_options(int argc, char** argv);

std::string usage_text();

} // namespace tervox_render
