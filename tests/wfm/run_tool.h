#pragma once
// Runs a tool of the project (from TERVOX_TOOLS_DIR) to its end, never through a shell, and
// keeps what it printed.

#include <string>
#include <vector>

namespace wfm_test {

struct tool_result {
    int exit_code = -1;
    std::string out;
    std::string err;
};

tool_result run_tool(const std::string& tool, const std::vector<std::string>& arguments);

} // namespace wfm_test
