/*
 * Runs a tool with its standard output and error merged into one pipe and hands the text out line
 * by line. The constructor starts the process and gives up its own copy of the write end,
 * read_line blocks on the pipe, and wait collects the exit status once and keeps it in status_,
 * where -1 means not yet collected. Waiting does not read the pipe, so a tool with much to say
 * must be read first, or it can block on a full pipe until it is killed.
 */
#include "tool_process.h"

// Windows starts the tool with CreateProcess (support/windows_process.h), POSIX
// systems with posix_spawn; both read its output through a pipe.
#if defined(_WIN32)

#include "support/windows_process.h"

#include <windows.h>

#include <stdexcept>
#include <utility>

namespace tervox_test {

tool_process::tool_process(const std::string& tool, const std::vector<std::string>& arguments)
{
    // TRUE makes both ends inheritable; the read end loses that again below, so the tool gets only
    // the writing side.
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inherited, 0)) throw std::runtime_error("tool_process: no pipe");
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    output_pipe_ = read_end;
    // The destructor does not run when a constructor throws, so the handler closes both handles
    // itself.
    try {
        process_ = start_tool(tool, arguments, write_end, write_end);
    } catch (...) {
        ::CloseHandle(write_end);
        ::CloseHandle(read_end);
        throw;
    }
    // Only the tool holds the write end now, so its end is the pipe's end.
    ::CloseHandle(write_end);
}

bool tool_process::supported() { return true; }

tool_process::~tool_process()
{
    if (status_ == -1) wait(std::chrono::seconds(5));
    ::CloseHandle(process_);
    ::CloseHandle(output_pipe_);
}

std::string tool_process::read_line()
{
    for (;;) {
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            // Text written by a Windows program ends its lines with "\r\n".
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        char chunk[256];
        DWORD got = 0;
        // A last line without a line feed is handed out once; exchange empties pending_, so later
        // calls return an empty string.
        if (!::ReadFile(output_pipe_, chunk, sizeof chunk, &got, nullptr) || got == 0)
            return std::exchange(pending_, std::string{});
        pending_.append(chunk, got);
    }
}

int tool_process::wait(std::chrono::milliseconds limit)
{
    if (status_ == -1) status_ = finish_process(process_, limit);
    return status_;
}

} // namespace tervox_test

#else

#include <csignal>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace tervox_test {

tool_process::tool_process(const std::string& tool, const std::vector<std::string>& arguments)
{
    const std::string program = std::string(TERVOX_TOOLS_DIR) + "/" + tool;
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into words, which must stay alive and unchanged until posix_spawn returns.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) throw std::runtime_error("tool_process: no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    // posix_spawn returns an error number instead of setting errno, and it uses the path as given,
    // without a PATH search.
    const int failed = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    output_ = pipe_ends[0];
    if (failed != 0) {
        ::close(output_);
        throw std::runtime_error("tool_process: cannot start " + program);
    }
}

bool tool_process::supported() { return true; }

tool_process::~tool_process()
{
    if (status_ == -1 && pid_ > 0) wait(std::chrono::seconds(5));
    if (output_ >= 0) ::close(output_);
}

std::string tool_process::read_line()
{
    for (;;) {
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        char chunk[256];
        const ssize_t got = ::read(output_, chunk, sizeof chunk);
        if (got <= 0) return std::exchange(pending_, std::string{});
        pending_.append(chunk, static_cast<std::size_t>(got));
    }
}

int tool_process::wait(std::chrono::milliseconds limit)
{
    if (status_ != -1) return status_;
    const auto give_up = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // WNOHANG makes waitpid return 0 while the tool runs, so this polls every 10 ms until it ends
    // or the limit passes.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > give_up) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            status_ = 128 + SIGKILL;
            return status_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A tool ended by a signal reports 128 plus its number, as shells do: signal 11 gives 139.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
}

} // namespace tervox_test

#endif
