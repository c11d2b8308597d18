/*
 * Starts a project tool, waits for it and returns its exit code with the text of its two output
 * streams. Windows hands the work to a support helper; elsewhere posix_spawn sends both streams to
 * files in a temporary directory, which are read once the child has ended.
 */
#include "run_tool.h"

#include <stdexcept>

#if defined(_WIN32)

#include "support/windows_process.h"

#include <utility>

namespace sim_test {
bool tool_runs_here() { return true; }
tool_result run_tool(const std::string& tool, const std::vector<std::string>& arguments)
{
    auto finished = tervox_test::run_tool_to_end(tool, arguments);
    return {finished.exit_code, std::move(finished.out), std::move(finished.err)};
}
} // namespace sim_test

#else

#include "support/temp_dir.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace sim_test {

bool tool_runs_here() { return true; }

tool_result run_tool(const std::string& tool, const std::vector<std::string>& arguments)
{
    tervox_test::temp_dir dir;
    const std::string out_path = dir.file("out"), err_path = dir.file("err");
    const std::string program = std::string(TERVOX_TOOLS_DIR) + "/" + tool;
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers reach into the strings of words, which must not change until the spawn.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Files take the output as it comes, so the child need not wait for a reader.
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + program);
    int status = 0;
    waitpid(pid, &status, 0);
    tool_result r;
    // A child ended by a signal has no exit code and yields -1.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = tervox_test::read_file(out_path);
    r.err = tervox_test::read_file(err_path);
    return r;
}

} // namespace sim_test

#endif
