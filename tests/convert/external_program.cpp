#include "external_program.h"

#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>

#if !defined(_WIN32)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace convert_test {

std::string npm_modules()
{
    if (const char* dir = std::getenv("TERVOX_NPM_READERS")) return dir;
    // Two levels up from the tools folder: /b/debug/tools leads to /b/test-readers/node_modules.
    return (std::filesystem::path(TERVOX_TOOLS_DIR).parent_path().parent_path() / "test-readers" / "node_modules")
        .string();
}

#if !defined(_WIN32)

program_result run_program(const std::string& path, const std::vector<std::string>& arguments,
                           const std::string& scratch)
{
    program_result result;
    const std::string out = scratch + "/program.out", err = scratch + "/program.err";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // O_TRUNC matters when a scratch folder is used again: a shorter output would otherwise keep
    // the tail of the earlier one.
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, path.c_str(), &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (failed != 0) return result;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return result;
    result.started = true;
    // A program ended by a signal gets 128 plus its number, as in a shell: signal 9 gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = tervox_test::read_file(out);
    result.err = tervox_test::read_file(err);
    return result;
}

bool is_program(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

#else

program_result run_program(const std::string&, const std::vector<std::string>&, const std::string&) { return {}; }
bool is_program(const std::string&) { return false; }

#endif

} // namespace convert_test
