/*
 * Cuts a tool's piped output into lines, keeps its exit status once known, and builds the
 * run-to-the-end functions on a tool_process whose output goes to files. The system's work is left
 * to start, read_some, finish and close_handles. status_ is -1 until finish has given a status;
 * wait and the destructor both test for that.
 */
#include "support/tool_process.h"

#include "support/temp_dir.h"

#include <utility>

namespace tervox_test {

tool_process::tool_process(const std::string& tool, const std::vector<std::string>& arguments)
{
    start(tool, arguments, nullptr);
}

tool_process::tool_process(const std::string& tool, const std::vector<std::string>& arguments,
                           const output_files& files)
{
    start(tool, arguments, &files);
}

tool_process::~tool_process()
{
    if (status_ == -1) wait(std::chrono::seconds(5));
    close_handles();
}

std::string tool_process::read_line()
{
    for (;;) {
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
#if defined(_WIN32)
            // Text written by a Windows program ends its lines with "\r\n".
            if (!line.empty() && line.back() == '\r') line.pop_back();
#endif
            return line;
        }
        char chunk[256];
        const std::size_t got = read_some(chunk, sizeof chunk);
        // The pipe has ended: an unterminated last line is handed out once, then empty strings. A
        // blank line reads as empty too, so a caller cannot tell the two apart.
        if (got == 0) return std::exchange(pending_, std::string{});
        pending_.append(chunk, got);
    }
}

int tool_process::wait(std::chrono::milliseconds limit)
{
    if (status_ == -1) status_ = finish(limit);
    return status_;
}

tool_result run_tool(const std::string& tool, const std::vector<std::string>& arguments,
                     std::chrono::milliseconds limit)
{
    const temp_dir dir;
    const tool_process::output_files files{dir.file("out"), dir.file("err")};
    tool_result result;
    // The temporary process object is destroyed at the end of this statement, so its handles are
    // closed before the files are read; dir must outlive both.
    result.exit_code = tool_process(tool, arguments, files).wait(limit);
    result.out = read_text_file(files.out);
    result.err = read_text_file(files.err);
    return result;
}

tool_result run_tool_writing_to(const std::string& output, const std::string& tool,
                                const std::vector<std::string>& arguments, std::chrono::milliseconds limit)
{
    const temp_dir dir;
    const tool_process::output_files files{output, dir.file("err")};
    tool_result result;
    result.exit_code = tool_process(tool, arguments, files).wait(limit);
    result.err = read_text_file(files.err);
    return result;
}

} // namespace tervox_test
