#pragma once
// An output that is the input stream's own file would replace the recording with
// what was read from it: refused, through links and other names of the same file.

#include <string>

namespace tervox_tools {

// The stream file of a URI ("file:PATH" or a plain path); empty for a live stream.
std::string input_file_of(const std::string& uri);

// Throws conversion_error when path, existing, is the same file as the URI's stream file.
void refuse_input_as_output(const std::string& uri, const std::string& path);

} // namespace tervox_tools
