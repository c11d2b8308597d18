// tervox-render: draws the points of a stream as a top view, or its shots as a
// panorama range image, into a PNG file.

#include "command_line.h"
#include "interrupt_cleanup.h"
#include "renderer.h"
#include "system_calls.h"
#include "tool_version.h"

#include <exception>
#include <iostream>

using namespace tervox_render;

int main(int argc, char** argv)
{
    // File names on the command line are UTF-8 text on every system.
    tervox_tools::utf8_arguments arguments(argc, argv);
    argv = arguments.argv();
    render_options options;
    try {
        options = parse_render_options(argc, argv);
    } catch (const tervox_tools::usage_error& e) {
        std::cerr << tervox_tools::usage_error_text("tervox-render", e);
        return 2;
    }
    if (options.help) {
        std::cout << usage_text();
        return 0;
    }
    if (options.version) {
        std::cout << tervox_tools::version_text("tervox-render") << "\n";
        return 0;
    }
    tervox_tools::install_interrupt_cleanup();
    try {
        const std::string summary = render(options);
        if (!options.quiet) std::cout << summary << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "tervox-render: " << e.what() << std::endl;
        return 1;
    }
}
