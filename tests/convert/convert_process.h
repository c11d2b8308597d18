#pragma once
// Runs the tervox-convert tool (from TERVOX_TOOLS_DIR) as a subprocess to its end,
// without a shell, and keeps what it printed. POSIX only: where it cannot run,
// convert_runs_here() is false and the tests skip.

#include <string>
#include <vector>

namespace convert_test {

struct convert_result {
    int exit_code = -1;
    std::string out;
    std::string err;
};

bool convert_runs_here();
convert_result run_convert(const std::vector<std::string>& arguments);

// Another tool of the project running beside a test, its output going to a file;
// the destructor waits for it to end (started with options that make it end).
class background_tool {
public:
    background_tool(const std::string& tool, const std::vector<std::string>& arguments);
    ~background_tool();
    background_tool(const background_tool&) = delete;
    background_tool& operator=(const background_tool&) = delete;

    // What the tool has printed once a line contains the text, or throws after
    // ten seconds without it.
    std::string wait_for_line_with(const std::string& text) const;

private:
    std::string out_path_;
    int pid_ = -1;
};

} // namespace convert_test
