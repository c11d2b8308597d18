#include "rendered_scans.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace render_test {

std::unique_ptr<tervox_sim::scanner_simulator> write_scan(const tervox_sim::scanner_config& config, const std::string& path)
{
    auto sim = std::make_unique<tervox_sim::scanner_simulator>(config);
    tervox_sim::file_sink sink(path);
    sim->run(sink);
    sink.close();
    return sim;
}

png_picture render_picture(const std::vector<std::string>& arguments, const std::string& png_path)
{
    const tervox_test::tool_result run = run_render(arguments);
    if (run.exit_code != 0) throw std::runtime_error("tervox-render failed: " + run.err);
    return read_png(png_path);
}

} // namespace render_test
