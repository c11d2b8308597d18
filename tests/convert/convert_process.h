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

} // namespace convert_test
