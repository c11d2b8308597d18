#pragma once
// The project's tools run as subprocesses, TERVOX_TOOLS_DIR/<tool>, never through a
// shell: either beside the test, read line by line, or run to their end.
// tool_process.cpp holds what every system shares; tool_process_posix.cpp and
// tool_process_windows.cpp start, read and wait for the process.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace tervox_test {

// A tool run to its end, what it wrote to standard output and error kept apart.
struct tool_result {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs the tool with the arguments to its end (killed after the limit) and returns its
// exit status and what it printed, read back as text (on Windows "\r\n" becomes "\n").
tool_result run_tool(const std::string& tool, const std::vector<std::string>& arguments,
                     std::chrono::milliseconds limit = std::chrono::seconds(60));

// The same with standard output going to the file given (a device such as /dev/full
// too), which is not read back: out stays empty.
tool_result run_tool_writing_to(const std::string& output, const std::string& tool,
                                const std::vector<std::string>& arguments,
                                std::chrono::milliseconds limit = std::chrono::seconds(60));

// A running tool; its standard output and error share one pipe, read line by line.
class tool_process {
public:
    // Starts the tool with the arguments; throws std::runtime_error when it cannot start.
    tool_process(const std::string& tool, const std::vector<std::string>& arguments);
    // Waits for the tool (killed after 5 seconds) unless wait() has.
    ~tool_process();
    tool_process(const tool_process&) = delete;
    tool_process& operator=(const tool_process&) = delete;

    // The next line of standard output or error, without its line end; empty at its end.
    std::string read_line();
    // The exit status, 128 + the signal for a killed tool; one still running after the
    // limit is killed and gives 137.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    friend tool_result run_tool(const std::string&, const std::vector<std::string>&, std::chrono::milliseconds);
    friend tool_result run_tool_writing_to(const std::string&, const std::string&, const std::vector<std::string>&,
                                           std::chrono::milliseconds);
    // Where standard output and error go instead of the pipe.
    struct output_files {
        std::string out;
        std::string err;
    };
    tool_process(const std::string& tool, const std::vector<std::string>& arguments, const output_files& files);

    // The system's part: start with a pipe (files null) or the files; read from the
    // pipe (0 at its end); wait; close what start opened.
    void start(const std::string& tool, const std::vector<std::string>& arguments, const output_files* files);
    std::size_t read_some(char* into, std::size_t size);
    int finish(std::chrono::milliseconds limit);
    void close_handles();

#if defined(_WIN32)
    void* process_ = nullptr; // HANDLE of the process
    void* output_pipe_ = nullptr; // HANDLE of the pipe's read end
#else
    int pid_ = -1;
    int output_ = -1;
#endif
    int status_ = -1;
    std::string pending_;
};

} // namespace tervox_test
