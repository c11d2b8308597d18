/*
 * Formats numbers with 17 significant digits, enough to restore any double.
 */
#include "picture.h"

#include <cstdio>

namespace tervox_render {

std::string exact_text(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

} // namespace tervox_render
