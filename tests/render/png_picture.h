#pragma once
// A PNG file read back: its pixels through libpng, its text entries from its chunks.

#include "rgb_image.h"

#include <map>
#include <string>
#include <vector>

namespace render_test {

struct png_picture {
    unsigned width = 0, height = 0;
    std::vector<std::uint8_t> samples; // red, green, blue, row by row
    std::map<std::string, std::string> texts;

    tervox_render::rgb at(unsigned x, unsigned y) const;
    // The text entry as a number; throws when it is missing.
    double number(const std::string& key) const;
};

// Throws std::runtime_error for a file that is not a readable PNG.
png_picture read_png(const std::string& path);

} // namespace render_test
