#pragma once
// A 5 by 7 pixel font of the characters that scale labels need: digits, the
// point, the minus sign, "m" and the blank. Other characters are drawn as blanks.

#include "rgb_image.h"

#include <string_view>

namespace tervox_render {

inline constexpr int glyph_width = 5, glyph_height = 7;
// A glyph and the column of space after it.
inline constexpr int glyph_advance = glyph_width + 1;

// Draws the text with its top left corner at (x, y).
void draw_text(rgb_image& image, int x, int y, std::string_view text, rgb colour);
inline int text_width(std::string_view text) { return static_cast<int>(text.size()) * glyph_advance - 1; }

} // namespace tervox_render
