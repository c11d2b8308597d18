/*
 * Wraps the terminal test, file removal and the reading of the command line for each platform.
 * utf8_arguments fills texts_ first and then points pointers_ into those strings, so the texts
 * must not be resized or reassigned afterwards.
 */
#include "system_calls.h"

#include "base/utf8_path.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
// CommandLineToArgvW
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace tervox_tools {

bool stderr_is_terminal()
{
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return ::isatty(STDERR_FILENO) != 0;
#endif
}

void remove_file(const char* path)
{
#if defined(_WIN32)
    // The error code keeps a failed removal from throwing; it is passed over, as in the unlink
    // branch.
    std::error_code ignored;
    std::filesystem::remove(tessel::utf8_path_or_empty(path), ignored);
#else
    ::unlink(path);
#endif
}

#if defined(_WIN32)
namespace {
// The UTF-8 text of a wide argument; false for one that is not Unicode text.
bool to_utf8(const wchar_t* wide, std::string& text)
{
    // The length -1 makes the size include the terminating zero: "ab" gives 3, an empty argument
    // 1. So 0 can only mean failure, such as an unpaired surrogate.
    const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return false;
    text.assign(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, text.data(), size, nullptr, nullptr);
    text.pop_back(); // the terminating zero
    return true;
}
} // namespace

utf8_arguments::utf8_arguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr || count != argc) {
        // Not what the C runtime parsed (it should not happen): main's own arguments.
        if (wide != nullptr) ::LocalFree(wide);
        texts_.assign(argv, argv + argc);
    } else {
        texts_.resize(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            if (!to_utf8(wide[i], texts_[static_cast<std::size_t>(i)])) {
                std::fprintf(stderr, "%s: argument %d is not Unicode text\n", argc > 0 ? argv[0] : "tervox", i);
                std::exit(2);
            }
        }
        ::LocalFree(wide);
    }
    // Taken only once texts_ has its full size: growing the vector could move the strings and
    // leave these pointers dangling.
    for (std::string& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
}
#else
utf8_arguments::utf8_arguments(int argc, char** argv) : texts_(argv, argv + argc)
{
    for (std::string& text : texts_) pointers_.push_back(text.data());
    // argc() counts texts_, so this null pointer is not counted.
    pointers_.push_back(nullptr);
}
#endif

} // namespace tervox_tools
