// tervox-convert: reads the points of a stream through the library's C interface
// and writes them as a point-cloud file in one of the formats of output_formats.h.

#include "command_line.h"
#include "converter.h"
#include "output_formats.h"
#include "interrupt_cleanup.h"
#include "system_calls.h"
#include "tool_messages.h"
#include "tool_version.h"

#include <exception>
#include <iostream>

using namespace tervox_convert;
using tervox_tools::install_interrupt_cleanup;
namespace exit_status = tervox_tools::exit_status;

int main(int argc, char** argv)
{
    // File names on the command line are UTF-8 text on every system.
    tervox_tools::utf8_arguments arguments(argc, argv);
    argv = arguments.argv();
    convert_options options;
    try {
        options = parse_convert_options(argc, argv);
    } catch (const tervox_tools::usage_error& e) {
        std::cerr << tervox_tools::usage_error_text("tervox-convert", e);
        return exit_status::usage;
    }
    if (options.help) {
        std::cout << usage_text();
        return 0;
    }
    if (options.list_formats) {
        std::cout << format_list();
        return 0;
    }
    if (options.version) {
        std::cout << tervox_tools::version_text("tervox-convert") << "\n";
        return 0;
    }
    install_interrupt_cleanup();
    try {
        const conversion_summary summary = convert(options);
        if (!options.quiet) summary.print(std::cout, options.uri, options.format->name);
        return summary.input_damaged() ? exit_status::input_damaged : exit_status::success;
    } catch (const std::exception& e) {
        std::cerr << "tervox-convert: " << tervox_tools::library_message(e.what(), options.verbose) << std::endl;
        return exit_status::failure;
    }
}
