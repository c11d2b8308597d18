#pragma once
// A tool of the project run as a subprocess, its standard output read line by line.

#include <chrono>
#include <string>
#include <vector>

namespace tervox_test {

class tool_process {
public:
    // Starts TERVOX_TOOLS_DIR/<tool> with the arguments, never through a shell.
    tool_process(const std::string& tool, const std::vector<std::string>& arguments);
    // False where subprocesses are not started.
    static bool supported();
    ~tool_process();
    tool_process(const tool_process&) = delete;
    tool_process& operator=(const tool_process&) = delete;

    // The next line of standard output or error, without its line feed; empty at its end.
    std::string read_line();
    // The exit status; the process is killed if it has not ended within the limit.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
#if defined(_WIN32)
    void* process_ = nullptr;     // HANDLE of the process
    void* output_pipe_ = nullptr; // HANDLE of the pipe's read end
#else
    int pid_ = -1;
    int output_ = -1;
#endif
    int status_ = -1;
    std::string pending_;
};

} // namespace tervox_test
