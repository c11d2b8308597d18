#include "input_guard.h"

#include "conversion_error.h"
#include "job_survey.h"

#include "base/utf8_path.h"

#include <filesystem>
#include <system_error>

namespace tervox_tools {

std::string input_file_of(const std::string& uri)
{
    if (is_live(uri)) return {};
    return uri.rfind("file:", 0) == 0 ? uri.substr(5) : uri;
}

void refuse_input_as_output(const std::string& uri, const std::string& path)
{
    const std::string input = input_file_of(uri);
    if (input.empty()) return;
    // equivalent() fails unless both exist; a file that does not exist yet is no input.
    std::error_code error;
    if (std::filesystem::equivalent(tessel::utf8_path_or_empty(input), tessel::utf8_path_or_empty(path), error) &&
        !error)
        throw conversion_error("\"" + path + "\" is the input stream " + uri +
                               " itself: writing it would replace the recording");
}

} // namespace tervox_tools
