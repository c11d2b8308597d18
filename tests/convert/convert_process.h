#pragma once
// tervox-convert and the project's other tools run as subprocesses for these tests,
// through the shared tool helper.

#include "support/tool_process.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace convert_test {

using convert_result = tervox_test::tool_result;

inline convert_result run_convert(const std::vector<std::string>& arguments)
{
    return tervox_test::run_tool("tervox-convert", arguments);
}

// Another tool of the project running beside a test (started with options that make
// it end); the destructor waits for it.
class background_tool {
public:
    background_tool(const std::string& tool, const std::vector<std::string>& arguments) : process_(tool, arguments) {}

    // The first line that contains the text; throws when the tool ends without one.
    std::string wait_for_line_with(const std::string& text)
    {
        for (std::string line = process_.read_line(); !line.empty(); line = process_.read_line())
            if (line.find(text) != std::string::npos) return line;
        throw std::runtime_error("the tool ended without printing \"" + text + "\"");
    }

private:
    tervox_test::tool_process process_;
};

} // namespace convert_test
