#pragma once
// The top view: the points of the frames and job taken, read through the library's
// C interface, seen from above on one scale with +y up. A pixel shows the highest
// point that falls into it, coloured by its height or amplitude.

#include "picture.h"
#include "render_options.h"

namespace tervox_render {

// Throws tervox_tools::conversion_error when the stream fails or gives no point.
picture draw_top_view(const render_options& options);

} // namespace tervox_render
