#pragma once
// Runs a tool of the project (from TERVOX_TOOLS_DIR) to its end, never through a
// shell, and keeps what it printed. Where subprocesses cannot be started this way,
// tool_runs_here() is false and the tool tests skip.

#include <string>
#include <vector>

namespace sim_test {

struct tool_result {
    int exit_code = -1;
    std::string out;
    std::string err;
};

bool tool_runs_here();
tool_result run_tool(const std::string& tool, const std::vector<std::string>& arguments);

} // namespace sim_test
