#pragma once
// A fresh folder under the system's temporary folder, removed with its contents at the end.

#include "base/utf8_path.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tervox_test {

class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of a file in the folder, as UTF-8 text (its name UTF-8 too).
    std::string file(std::string_view name) const { return tessel::utf8_text(path_ / tessel::utf8_path(name)); }

private:
    std::filesystem::path path_;
};

// Files named in UTF-8. Writes bytes to a file, replacing it.
void write_file(const std::string& path, std::string_view bytes);
// Reads a whole file; empty when it does not exist.
std::string read_file(const std::string& path);
// Reads a whole file as a text-mode reader sees it (on Windows "\r\n" becomes "\n").
std::string read_text_file(const std::string& path);
// The names of the entries of a folder as UTF-8 text, sorted.
std::vector<std::string> file_names_in(const std::filesystem::path& folder);

} // namespace tervox_test
