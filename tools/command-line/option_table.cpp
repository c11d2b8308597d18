/*
 * Matches command line words against the declared options and lays the same declarations out as
 * help text. Parsing looks a word up before judging its form, so only undeclared words can become
 * errors or operands. Both follow declaration order: the first entry with a matching name wins,
 * and the help lists entries as declared.
 */
#include "option_table.h"

#include "command_line.h"

#include <algorithm>
#include <sstream>

namespace tervox_tools {

namespace {

constexpr std::size_t help_column = 24;

bool has_name(const option& o, std::string_view word)
{
    const std::string_view names(o.name);
    for (std::size_t at = 0; at < names.size();) {
        // For "-h, --help" the first name ends at 2 and the next starts at 4. The last name has no
        // separator, so its end is cut to the text's size, and at then passes that size and ends
        // the loop.
        const std::size_t end = std::min(names.find(", ", at), names.size());
        if (names.substr(at, end - at) == word) return true;
        at = end + 2;
    }
    return false;
}

} // namespace

const option* option_table::find(std::string_view word) const
{
    for (const option& o : options_)
        if (o.take && has_name(o, word)) return &o;
    return nullptr;
}

void option_table::parse(int argc, char** argv, const std::function<void(std::string_view)>& operand,
                         const std::function<bool()>& stop) const
{
    command_line line(argc, argv);
    while (!line.done()) {
        const std::string_view word = line.next();
        if (const option* o = find(word)) {
            o->take(o->value ? line.value_of(word) : std::string_view());
            if (stop()) return;
        } else if (looks_like_option(word)) {
            throw usage_error("unknown option \"" + std::string(word) + "\"");
        } else {
            operand(word);
        }
    }
}

std::string option_table::usage() const
{
    std::string text;
    for (const option& o : options_) {
        if (!o.take) {
            text += std::string(o.name) + "\n";
            continue;
        }
        std::string name = "  " + std::string(o.name) + (o.value ? std::string(" ") + o.value : "");
        // "  --batch N" has 11 characters and gets 13 spaces. From 23 characters on, the help
        // starts on a line of its own, so a gap of at least two spaces remains.
        name += name.size() + 1 < help_column ? std::string(help_column - name.size(), ' ')
                                              : "\n" + std::string(help_column, ' ');
        std::istringstream lines(o.help);
        // Only the first help line carries the name; the later ones get blanks of the column's
        // width.
        for (std::string line; std::getline(lines, line); name.assign(help_column, ' ')) text += name + line + "\n";
    }
    return text;
}

} // namespace tervox_tools
