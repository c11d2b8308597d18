#pragma once
// A drawn view: its pixels, the text entries that go into its file, and the line
// that tells the user what was drawn.

#include "png_file.h"
#include "rgb_image.h"

#include <string>

namespace tervox_render {

struct picture {
    rgb_image image;
    png_texts texts;
    std::string summary;
};

// The text entry of a number, written so that it reads back exactly.
std::string exact_text(double value);

} // namespace tervox_render
