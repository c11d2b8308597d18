#pragma once
// Windows only: a tool of the project started as a subprocess, the way the
// POSIX helpers of the tests start it (never through a shell).

#include <chrono>
#include <string>
#include <vector>

namespace tervox_test {

// Starts TERVOX_TOOLS_DIR/<tool>.exe with the arguments, each quoted for the
// program's own command-line parser; its standard output and error go to the
// given handles (HANDLEs, inheritable, or null), its standard input is none.
// Returns the process HANDLE; throws std::runtime_error when it cannot start.
void* start_tool(const std::string& tool, const std::vector<std::string>& arguments, void* output, void* error);

// Waits for the process to end and returns its exit code; one that is still
// running after the limit is killed and gives 137, as a killed POSIX process does.
// The handle stays open.
int finish_process(void* process, std::chrono::milliseconds limit);

// A tool run to its end (killed after the limit), what it wrote to standard output and
// error read back as text: the "\r\n" line ends of a Windows program become "\n".
struct finished_tool {
    int exit_code = -1;
    std::string out;
    std::string err;
};
finished_tool run_tool_to_end(const std::string& tool, const std::vector<std::string>& arguments,
                              std::chrono::milliseconds limit = std::chrono::seconds(60));

} // namespace tervox_test
