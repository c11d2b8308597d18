/*
 * Converts between UTF-8 names and file system paths, and opens files by UTF-8 name. On Windows a
 * name is checked before it is widened to UTF-16, and a bad one is refused by exception or errno;
 * elsewhere its bytes pass through unchecked. The check and the printable form share one character
 * scanner, so they agree on which bytes are bad.
 */
#include "base/utf8_path.h"

#include <cerrno>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace tessel {

namespace {
// The length of the UTF-8 character at text[at], 0 where none starts.
std::size_t character_length(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80; // bounds of the second byte: no overlong form,
    unsigned char high = 0xBF; // no surrogate, nothing above U+10FFFF
    // C0 and C1 could only begin overlong forms; they and stray continuation bytes (80 to BF)
    // reach the final else.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // For example, E0 80 80 would be an overlong U+0000, and ED A0 80 the surrogate U+D800.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Must come before the reads below, since indexing a string_view is unchecked.
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return length;
}
} // namespace

std::size_t invalid_utf8_at(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = character_length(text, at);
        if (length == 0) return at;
        at += length;
    }
    return std::string_view::npos;
}

// Valid characters are copied whole; an invalid byte becomes a backslash, x and two hex digits,
// and scanning resumes at the very next byte.
std::string printable_name(std::string_view name)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = character_length(name, at);
        if (length == 0) {
            const auto byte = static_cast<unsigned char>(name[at]);
            text += {'\\', 'x', digits[byte >> 4], digits[byte & 15]};
            ++at;
        } else {
            text.append(name.substr(at, length));
            at += length;
        }
    }
    return text;
}

not_utf8_name::not_utf8_name(std::size_t at)
    : std::invalid_argument("the name is not UTF-8 text (byte " + std::to_string(at) + ")")
{}

#if defined(_WIN32)
// Gives a suffix for an error message, empty when the name is valid.
std::string name_refusal(std::string_view name)
{
    const std::size_t at = invalid_utf8_at(name);
    return at == std::string_view::npos ? std::string() : std::string(": ") + not_utf8_name(at).what();
}

std::filesystem::path utf8_path(std::string_view name)
{
    const std::size_t at = invalid_utf8_at(name);
    if (at != std::string_view::npos) throw not_utf8_name(at);
    // MultiByteToWideChar fails on a zero length, so the empty name is answered here.
    if (name.empty()) return {};
    const int size = static_cast<int>(name.size());
    // The first call only measures. With an explicit size no terminator is counted, so the string
    // has exactly the converted length.
    std::wstring wide(static_cast<std::size_t>(::MultiByteToWideChar(CP_UTF8, 0, name.data(), size, nullptr, 0)),
                      L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, name.data(), size, wide.data(), static_cast<int>(wide.size()));
    return std::filesystem::path(std::move(wide));
}

std::string utf8_text(const std::filesystem::path& path)
{
    const std::wstring& wide = path.native();
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    std::string text(
        static_cast<std::size_t>(::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr)),
        '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), static_cast<int>(text.size()), nullptr, nullptr);
    return text;
}

std::FILE* open_utf8_file(std::string_view name, const char* mode)
{
    // Checking first turns a bad name into a null result with errno set, as fopen reports failure,
    // instead of utf8_path's exception.
    if (invalid_utf8_at(name) != std::string_view::npos) {
        errno = EINVAL;
        return nullptr;
    }
    const std::string mode_text(mode);
    return ::_wfopen(utf8_path(name).c_str(), std::wstring(mode_text.begin(), mode_text.end()).c_str());
}
#else
std::string name_refusal(std::string_view) { return {}; }

std::filesystem::path utf8_path(std::string_view name) { return std::filesystem::path(name); }

std::string utf8_text(const std::filesystem::path& path) { return path.native(); }

std::FILE* open_utf8_file(std::string_view name, const char* mode)
{
    // The copy supplies the terminating null that a string_view need not have.
    return std::fopen(std::string(name).c_str(), mode);
}
#endif

// An empty result can mean an empty name or any failure, including one of allocation.
std::filesystem::path utf8_path_or_empty(std::string_view name) noexcept
{
    try {
        return utf8_path(name);
    } catch (...) {
        return {};
    }
}

} // namespace tessel
