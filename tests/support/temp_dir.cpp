/*
 * Creates uniquely named temporary folders that remove themselves, and reads, writes and lists
 * files under UTF-8 names for the tests.
 */
#include "support/temp_dir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

namespace tervox_test {

temp_dir::temp_dir()
{
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    for (;;) {
        std::ostringstream name;
        name << "tervox-test-" << rd() << '-' << counter++;
        path_ = std::filesystem::temp_directory_path() / name.str();
        // create_directory gives false when a folder of that name is already there, which starts
        // another round with a new name; a real failure throws and so ends the loop.
        if (std::filesystem::create_directory(path_)) break;
    }
}

temp_dir::~temp_dir()
{
    // A destructor must not throw, so a failed removal is passed over.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, std::string_view bytes)
{
    std::ofstream out(tessel::utf8_path_or_empty(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path)
{
    std::ifstream in(tessel::utf8_path_or_empty(path), std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string read_text_file(const std::string& path)
{
    std::ifstream in(tessel::utf8_path_or_empty(path));
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::vector<std::string> file_names_in(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(tessel::utf8_text(entry.path().filename()));
    // directory_iterator visits entries in no specified order; sorting lets a test compare the
    // list directly.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace tervox_test
