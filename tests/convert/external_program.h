#pragma once
// Programs from outside the project (third-party readers) run to their end, by
// their full path and arguments, never through a shell. POSIX only: elsewhere
// run_program reports that it cannot run them.

#include <string>
#include <vector>

namespace convert_test {

struct program_result {
    bool started = false;
    int exit_code = -1;
    std::string out, err;
};

// Standard output and error go to files in `scratch`, read back when it ends.
program_result run_program(const std::string& path, const std::vector<std::string>& arguments,
                           const std::string& scratch);

// Whether the file exists and may be executed.
bool is_program(const std::string& path);

// The npm packages that tests read files with, installed by .ci/run into
// build/test-readers (beside the presets' build folders), or where
// TERVOX_NPM_READERS says.
std::string npm_modules();

} // namespace convert_test
