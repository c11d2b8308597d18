#pragma once
// Simulated scans rendered by tervox-render, run as a subprocess, and the
// pictures read back.

#include "png_picture.h"
#include "simulator/scanner_simulator.h"
#include "support/temp_dir.h"
#include "support/tool_process.h"

#include <memory>
#include <string>
#include <vector>

namespace render_test {

// A scan of the simulated room in the frames, lines and shots given.
tervox_sim::scanner_config room_scan(unsigned frames, unsigned lines_per_frame, unsigned shots_per_line);

inline tervox_test::tool_result run_render(const std::vector<std::string>& arguments)
{
    return tervox_test::run_tool("tervox-render", arguments);
}

// Renders and reads the picture back; a failed run fails the test with the tool's message.
png_picture render_picture(const std::vector<std::string>& arguments, const std::string& png_path);

} // namespace render_test
