#pragma once
// The command line of a tool: options with values, strictly checked numbers.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tervox_tools {

// A bad command line; the tool prints the message and a hint to --help (see
// usage_error_text) and fails.
class usage_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class command_line {
public:
    command_line(int argc, char** argv);

    bool done() const { return next_ == words_.size(); }
    // The next word: an option ("--port") or an operand.
    std::string_view next();
    // The value that follows the option just taken.
    std::string_view value_of(std::string_view option);

private:
    std::vector<std::string> words_;
    std::size_t next_ = 0;
};

// Whether the word asks for the usage text: "-h" or "--help".
inline bool asks_for_help(std::string_view word) { return word == "-h" || word == "--help"; }

// Whether the word has the form of an option ("-x", "--name"): a tool that takes
// such a word for a file name would write a file of that name.
inline bool looks_like_option(std::string_view word) { return word.size() > 1 && word[0] == '-'; }

// The one line of a usage error and the hint: "TOOL: MESSAGE\nTry 'TOOL --help' ...\n".
inline std::string usage_error_text(const char* tool, const std::exception& error)
{
    return std::string(tool) + ": " + error.what() + "\nTry '" + tool + " --help' for the options.\n";
}

// A word that no option of the tool took: an unknown option fails, anything else is the
// tool's one operand, and a second operand fails with the message given.
void take_operand(std::string_view word, std::string& operand, const char* second_operand);

// The operands of a tool that reads a stream into a file: the URI, then the output;
// a third fails.
std::function<void(std::string_view)> uri_and_output(std::string& uri, std::string& output);

// A whole decimal number from minimum to maximum.
std::uint64_t parse_count(std::string_view option, std::string_view text, std::uint64_t minimum = 0,
                          std::uint64_t maximum = UINT64_MAX);
// Bytes per second: a positive number, optionally followed by k, M or G
// (thousand, million, billion).
double parse_rate(std::string_view option, std::string_view text);
// Seconds as a positive decimal number ("0.5").
double parse_seconds(std::string_view option, std::string_view text);
// A decimal number of either sign ("-1.25").
double parse_decimal(std::string_view option, std::string_view text);

} // namespace tervox_tools
