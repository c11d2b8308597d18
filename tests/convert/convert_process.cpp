/*
 * Runs the project's command-line tools as child processes and hands back what they print. On
 * POSIX both run_convert and background_tool start a tool through start_tool, which sends its
 * output to files, and reap it with wait_for_end. run_convert waits at once and then reads the
 * files; background_tool lets the child run, polls its output file for a text, and waits in its
 * destructor. On Windows no tool is started: convert_runs_here returns false, and run_convert and
 * the background_tool constructor throw.
 */
#include "convert_process.h"

#if defined(_WIN32)

#include <stdexcept>

namespace convert_test {
bool convert_runs_here() { return false; }
convert_result run_convert(const std::vector<std::string>&) { throw std::logic_error("no subprocesses here"); }
background_tool::background_tool(const std::string&, const std::vector<std::string>&) { throw std::logic_error("no subprocesses here"); }
background_tool::~background_tool() = default;
std::string background_tool::wait_for_line_with(const std::string&) const { return {}; }
} // namespace convert_test

#else

#include "support/temp_dir.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace convert_test {

bool convert_runs_here() { return true; }

namespace {

// Starts a tool with its standard output and error going to files; no shell.
pid_t start_tool(const std::string& tool, const std::vector<std::string>& arguments, const std::string& out_path,
                 const std::string& err_path)
{
    const std::string program = std::string(TERVOX_TOOLS_DIR) + "/" + tool;
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `words`, so that vector must be complete before this
    // loop and stay unchanged until the spawn.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // posix_spawn returns the error number instead of setting errno, which is why strerror gets
    // `failed`.
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(failed));
    return pid;
}

int wait_for_end(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A tool ended by a signal gives -1, which no exit status can equal, as those run from 0 to
    // 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

background_tool::background_tool(const std::string& tool, const std::vector<std::string>& arguments)
    : out_path_(std::filesystem::temp_directory_path().string() + "/tervox-convert-test-" + std::to_string(getpid()) + "-" +
                tool + ".out")
{
    pid_ = start_tool(tool, arguments, out_path_, "/dev/null");
}

background_tool::~background_tool()
{
    // Nothing here stops the tool, so this blocks until it ends by itself.
    wait_for_end(pid_);
    std::remove(out_path_.c_str());
}

std::string background_tool::wait_for_line_with(const std::string& text) const
{
    // 1000 tries with 10 ms between them give the tool about ten seconds.
    for (int tries = 0; tries < 1000; ++tries) {
        const std::string out = tervox_test::read_file(out_path_);
        const std::size_t at = out.find(text);
        // The newline after the text shows that its line is complete. The whole output so far is
        // returned, not just that line.
        if (at != std::string::npos && out.find('\n', at) != std::string::npos) return out;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("the tool did not print \"" + text + "\"");
}

convert_result run_convert(const std::vector<std::string>& arguments)
{
    tervox_test::temp_dir dir;
    const std::string out_path = dir.file("out"), err_path = dir.file("err");
    const int exit_code = wait_for_end(start_tool("tervox-convert", arguments, out_path, err_path));
    convert_result result;
    result.exit_code = exit_code;
    result.out = tervox_test::read_file(out_path);
    result.err = tervox_test::read_file(err_path);
    return result;
}

} // namespace convert_test

#endif
