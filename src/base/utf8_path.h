#pragma once
// File names are UTF-8 text throughout tervox: in URIs, in the names given to the
// exported functions and on the tools' command lines. On Windows they become the
// wide characters of the system's file functions, so that any name opens whatever
// the code page; a name that is not UTF-8 cannot be converted and is refused.
// Elsewhere the bytes go to the file system unchanged, as it takes any bytes.

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tessel {

// Where text stops being UTF-8 (a byte that starts no character, a sequence cut
// short, overlong or of a surrogate or above U+10FFFF), or npos for UTF-8 text.
std::size_t invalid_utf8_at(std::string_view text);

// The name as messages show it: each byte where UTF-8 breaks as \xNN.
std::string printable_name(std::string_view name);

// What a message adds for a name that this system cannot take, empty for one it
// can: ": the name is not UTF-8 text (byte N)" on Windows, empty elsewhere.
std::string name_refusal(std::string_view name);

class not_utf8_name : public std::invalid_argument {
public:
    // "the name is not UTF-8 text (byte N)"
    explicit not_utf8_name(std::size_t at);
};

// The path of a UTF-8 name; throws not_utf8_name where the system cannot take it.
std::filesystem::path utf8_path(std::string_view name);
// The same, or an empty path (which no file function opens) for a name refused.
std::filesystem::path utf8_path_or_empty(std::string_view name) noexcept;
// The UTF-8 text of a path.
std::string utf8_text(const std::filesystem::path& path);

// std::fopen of a UTF-8 name; null for a name refused, with errno EINVAL.
std::FILE* open_utf8_file(std::string_view name, const char* mode);

} // namespace tessel
