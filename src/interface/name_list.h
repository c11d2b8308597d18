#pragma once
// Texts of names separated by blanks: runs of spaces separate, leading and trailing ones are ignored.

#include <string>
#include <string_view>
#include <vector>

namespace tessel {

inline std::vector<std::string> split_names(std::string_view text)
{
    std::vector<std::string> names;
    std::size_t pos = text.find_first_not_of(' ');
    while (pos != std::string_view::npos) {
        const std::size_t end = text.find(' ', pos);
        names.emplace_back(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        pos = end == std::string_view::npos ? end : text.find_first_not_of(' ', end);
    }
    return names;
}

} // namespace tessel
