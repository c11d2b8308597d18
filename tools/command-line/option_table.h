#pragma once
// A tool's options declared once, each with its help text: the parser takes words
// by these declarations and the usage text lists them.
//
//   option_table options({
//       {"--batch", "N", "points at a time", [&](std::string_view v) { o.batch = parse_count("--batch", v); }},
//       {"--quiet", nullptr, "print nothing", [&](std::string_view) { o.quiet = true; }},
//   });
//   options.parse(argc, argv, [&](std::string_view operand) { ... });

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tervox_tools {

// An entry without `take` is a heading of the usage ("Scan:"), printed as it is.
struct option {
    const char* name; // "--batch"; a second name after ", " ("-h, --help")
    const char* value; // what the value is called in the usage ("N"), null for an option without a value
    const char* help; // lines separated by '\n'
    std::function<void(std::string_view value)> take;
};

class option_table {
public:
    explicit option_table(std::vector<option> options) : options_(std::move(options)) {}

    // Takes the words in order: an option by its declaration, a word of an option's
    // form that none declares fails with usage_error, anything else goes to operand.
    // Parsing stops after an option for which stop returns true (--help, --version).
    void parse(
        int argc, char** argv, const std::function<void(std::string_view)>& operand,
        const std::function<bool()>& stop = [] { return false; }) const;

    // One line a name ("  --batch N" padded to the column), the help beside it.
    std::string usage() const;

private:
    const option* find(std::string_view word) const;

    std::vector<option> options_;
};

} // namespace tervox_tools
