/*
 * Builds scan configurations from three sizes and turns a tervox-render command line into a
 * decoded picture.
 */
#include "rendered_scans.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace render_test {

tervox_sim::scanner_config room_scan(unsigned frames, unsigned lines_per_frame, unsigned shots_per_line)
{
    tervox_sim::scanner_config c;
    c.frames = frames;
    c.lines_per_frame = lines_per_frame;
    c.shots_per_line = shots_per_line;
    return c;
}

png_picture render_picture(const std::vector<std::string>& arguments, const std::string& png_path)
{
    const tervox_test::tool_result run = run_render(arguments);
    // Checked before reading, since a picture from an earlier run may still be at the path.
    if (run.exit_code != 0) throw std::runtime_error("tervox-render failed: " + run.err);
    return read_png(png_path);
}

} // namespace render_test
