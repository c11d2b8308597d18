// POSIX systems start the tool with posix_spawn and wait for it with waitpid.
#if !defined(_WIN32)

#include "support/tool_process.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Handed to posix_spawn so that the tool gets the test's own environment.
extern char** environ;

namespace tervox_test {

void tool_process::start(const std::string& tool, const std::vector<std::string>& arguments, const output_files* files)
{
    const std::string program = std::string(TERVOX_TOOLS_DIR) + "/" + tool;
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // argv points into the strings of words, so words must be complete first: growing it later
    // could move them. The null pointer ends the list for posix_spawn.
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // The -1 stays when files are used; output_ then takes it and close_handles() has nothing to
    // close.
    int pipe_ends[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (files) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, files->out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, files->err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    } else {
        if (::pipe(pipe_ends) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            throw std::runtime_error("tool_process: no pipe");
        }
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
        // If the tool kept the read end, its writes would not fail with a broken pipe after the
        // test has closed its own.
        posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    }
    const int failed = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Only the tool holds the write end now, so its end is the pipe's end.
    if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);
    output_ = pipe_ends[0];
    // Checked only after the actions and the write end are released, so both outcomes free them.
    // close_handles() is called by hand because a constructor that throws runs no destructor.
    if (failed != 0) {
        close_handles();
        throw std::runtime_error("cannot start " + program);
    }
}

std::size_t tool_process::read_some(char* into, std::size_t size)
{
    // End of pipe (0) and a failed read (-1) both become 0, which ends read_line().
    const ssize_t got = ::read(output_, into, size);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

int tool_process::finish(std::chrono::milliseconds limit)
{
    const auto give_up = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // WNOHANG makes waitpid return 0 while the tool runs, so this polls every 10 ms. Even a limit
    // of zero gets one check before the kill, and the blocking waitpid after it leaves no zombie.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > give_up) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            return 128 + SIGKILL;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An exit with 3 gives 3; death by signal 11 gives 128 + 11 = 139.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void tool_process::close_handles()
{
    if (output_ >= 0) ::close(output_);
    output_ = -1;
}

} // namespace tervox_test

#endif
