#pragma once
// The panorama: one pixel a shot (or a block of pixels at a larger size), the
// shots of a line across and the lines down, coloured by the range of the shot's
// last echo; a shot without echo stays black.

#include "picture.h"
#include "render_options.h"

namespace tervox_render {

// Throws tervox_tools::conversion_error when the stream fails or gives no shot.
picture draw_panorama(const render_options& options);

} // namespace tervox_render
