#include "convert_process.h"

#if defined(_WIN32)

#include <stdexcept>

namespace convert_test {
bool convert_runs_here() { return false; }
convert_result run_convert(const std::vector<std::string>&) { throw std::logic_error("no subprocesses here"); }
} // namespace convert_test

#else

#include "support/temp_dir.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace convert_test {

bool convert_runs_here() { return true; }

convert_result run_convert(const std::vector<std::string>& arguments)
{
    tervox_test::temp_dir dir;
    const std::string out_path = dir.file("out"), err_path = dir.file("err");
    const std::string program = std::string(TERVOX_TOOLS_DIR) + "/tervox-convert";
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(failed));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    convert_result result;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = tervox_test::read_file(out_path);
    result.err = tervox_test::read_file(err_path);
    return result;
}

} // namespace convert_test

#endif
