#include "tool_messages.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace tervox_tools {

namespace {

constexpr std::string_view prefix_start = "orvalis : ";
constexpr std::string_view separator = " : ";

// The length of the prefix at `at`: "orvalis : VERSION : TAG : FILE : LINE : "; 0 when none is there.
std::size_t prefix_length(std::string_view text, std::size_t at)
{
    if (text.substr(at, prefix_start.size()) != prefix_start) return 0;
    std::size_t field = at + prefix_start.size();
    for (int k = 0; k < 4; ++k) {
        const std::size_t end = text.find(separator, field);
        if (end == std::string_view::npos) return 0;
        // The fourth field is the line number.
        if (k == 3) {
            const std::string_view line = text.substr(field, end - field);
            if (line.empty()) return 0;
            for (const char c : line)
                if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
        }
        field = end + separator.size();
    }
    return field - at;
}

} // namespace

std::string exit_status_help(std::string_view success, std::string_view failure, std::string_view damaged,
                             std::string_view interrupted)
{
    std::string text = "\nExit status:\n";
    text += "  0    " + std::string(success) + "\n";
    text += "  1    " + std::string(failure) + "\n";
    text += "  2    a bad command line\n";
    text += "  3    " + std::string(damaged) + "\n";
    text += "  " + std::string(interrupted) + "\n";
    return text;
}

std::string plain_library_message(std::string_view message)
{
    std::string plain;
    std::size_t from = 0;
    for (std::size_t at = message.find(prefix_start); at != std::string_view::npos;
         at = message.find(prefix_start, at + 1)) {
        const std::size_t length = prefix_length(message, at);
        if (length == 0) continue;
        plain.append(message.substr(from, at - from));
        from = at + length;
        at = from - 1;
    }
    plain.append(message.substr(from));
    return plain;
}

option verbose_option(bool& into)
{
    return {"--verbose", nullptr,
            "show the library's messages whole: with its build and\nthe source file and line of each failure",
            [&into](std::string_view) { into = true; }};
}

void check_standard_output()
{
    // errno is not cleared first: a write that failed while the text was put out, with
    // nothing left for the flush to write, left its reason there.
    std::cout.flush();
    const bool failed = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    if (!failed) return;
    const int error = errno;
    std::cout.clear();
    throw std::runtime_error(std::string("cannot write to standard output") +
                             (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
}

} // namespace tervox_tools
