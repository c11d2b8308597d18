/*
 * Joins the tool's name, the three version numbers and the two build texts, asked of the library
 * at each call, into one line without a line end.
 */
#include "tool_version.h"

#include "tervox.h"

namespace tervox_tools {

std::string version_text(const char* tool)
{
    std::uint16_t major = 0, minor = 0, build = 0;
    const char* build_version = "";
    const char* build_tag = "";
    tervox_get_library_version(&major, &minor, &build);
    tervox_get_library_info(&build_version, &build_tag);
    return std::string(tool) + " " + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build) +
           " (library build " + build_version + " " + build_tag + ")";
}

} // namespace tervox_tools
