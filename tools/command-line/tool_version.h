#pragma once
// What --version prints: the tool's name with the library's version and build, as
// the library itself reports them.

#include <string>

namespace tervox_tools {

// "tervox-convert 6.1.510 (library build 520M x86_windows_vc90)"
std::string version_text(const char* tool);

} // namespace tervox_tools
