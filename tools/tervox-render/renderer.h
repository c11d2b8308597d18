#pragma once
// A whole rendering: the view drawn from the stream, then written to the picture
// file, which appears under its name only once it is complete.

#include "render_options.h"

#include <string>

namespace tervox_render {

// Returns the line that says what was drawn; throws tervox_tools::conversion_error.
std::string render(const render_options& options);

} // namespace tervox_render
