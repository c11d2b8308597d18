#pragma once
// A picture written as a PNG file (8-bit RGB) with text entries that say how to
// read it (the view, the scale, the values of the colour ramp's ends).

#include "rgb_image.h"

#include <string>
#include <utility>
#include <vector>

namespace tervox_render {

using png_texts = std::vector<std::pair<std::string, std::string>>;

// Writes the file at path; a failure throws tervox_tools::conversion_error naming
// shown_path (the name the user gave, when path is a temporary one).
void write_png(const std::string& path, const std::string& shown_path, const rgb_image& image, const png_texts& texts);

} // namespace tervox_render
