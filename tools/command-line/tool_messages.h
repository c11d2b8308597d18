#pragma once
// What the tools say when something goes wrong, and how they end.
//
// The library's own failures carry a prefix of its build and the source file and
// line that raised them ("orvalis : 520M : x86_windows_vc90 : file.cpp : 380 : ").
// The tools lead with the file and the reason and show that prefix under --verbose.

#include "option_table.h"

#include <string>
#include <string_view>

namespace tervox_tools {

// The exit statuses of the tools that read a stream. An interrupt (SIGINT, SIGTERM)
// ends a tool by the signal, which a shell shows as 130 (143).
namespace exit_status {
inline constexpr int success = 0;
inline constexpr int failure = 1;
inline constexpr int usage = 2;
// The work is done, but the input was damaged or cut short: reads failed and were read past.
inline constexpr int input_damaged = 3;
} // namespace exit_status

// The usage text's paragraph on the statuses above: what each means for the tool,
// and the lines on an interrupt, each with its status.
std::string exit_status_help(std::string_view success, std::string_view failure, std::string_view damaged,
                             std::string_view interrupted);

// The library's message without the prefix of each of its failures.
std::string plain_library_message(std::string_view message);
// The message as --verbose asks: whole, or plain.
inline std::string library_message(std::string_view message, bool verbose)
{
    return verbose ? std::string(message) : plain_library_message(message);
}

// "--verbose": the library's messages whole.
option verbose_option(bool& into);

// Flushes standard output: a write that failed (a full disk, a closed pipe) throws
// std::runtime_error "cannot write to standard output: REASON".
void check_standard_output();

} // namespace tervox_tools
