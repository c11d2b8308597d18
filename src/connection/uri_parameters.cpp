/*
 * Checks and reads URI parameters against the rows that a scheme declares, and prints those rows
 * as a Markdown table. Unknown keys are refused by looking each one up in the set; a value goes to
 * the reader for its kind, which returns it converted or throws through refuse. The error text and
 * the table both take their ranges from the row, so a changed count range shows in both.
 */
#include "connection/uri_parameters.h"

#include "connection/printable_bytes.h"
#include "connection/timeout_parameter.h"

#include <charconv>
#include <stdexcept>

namespace tessel {

namespace {

// Being noreturn, it lets the readers go on after a failed check as if the value were good, and
// read_boolean end without a return.
[[noreturn]] void refuse(std::string_view component, const uri_parameter& p, std::string_view value)
{
    throw std::runtime_error(std::string(component) + ": the URI parameter " + std::string(p.name) + "=" +
                             printable_bytes(value, longest_quote) + " is not " + value_description(p));
}

std::string kind_text(const uri_parameter& p)
{
    switch (p.kind) {
    case parameter_kind::seconds:
        return "seconds";
    case parameter_kind::count:
        return "number";
    case parameter_kind::boolean:
        return "true, false";
    case parameter_kind::text:
        break;
    }
    return "text";
}

// A table cell holds no '|' of its own.
std::string cell(std::string_view text)
{
    // A bare '|' would start a new column: "a|b" becomes "a\|b".
    std::string out;
    for (const char c : text) {
        if (c == '|') out += '\\';
        out += c;
    }
    return out;
}

} // namespace

const uri_parameter* uri_parameter_set::find(std::string_view name) const
{
    // The first row wins if two share a name. The pointer leads into the declared rows themselves,
    // so it is good only as long as they are.
    for (const uri_parameter& p : declared)
        if (p.name == name) return &p;
    return nullptr;
}

std::string uri_parameter_set::names() const
{
    std::string text;
    for (const uri_parameter& p : declared) text += (text.empty() ? "" : ", ") + std::string(p.name);
    return text;
}

void refuse_unknown_parameters(const uri_parameter_set& set, const parameter_map& parameters)
{
    // With passes_others set, no key is checked here, so a misspelt one goes through without an
    // error.
    if (set.passes_others) return;
    for (const auto& [key, value] : parameters)
        if (!set.find(key))
            throw std::runtime_error(std::string(set.component) + ": unknown URI parameter \"" +
                                     printable_bytes(key, longest_quote) + "\" (known: " + set.names() + ")");
}

std::string value_description(const uri_parameter& p)
{
    switch (p.kind) {
    case parameter_kind::seconds:
        // The same limits stand in parameter_table and, as constants, behind seconds_of; a change
        // to one needs the others.
        return "a number of seconds from 0.001 to 31536000";
    case parameter_kind::count:
        return "a number from " + std::to_string(p.lowest) + " to " + std::to_string(p.highest);
    case parameter_kind::boolean:
        return "true or false";
    case parameter_kind::text:
        break;
    }
    return "text";
}

std::chrono::nanoseconds read_seconds(std::string_view component, const uri_parameter& p, std::string_view value)
{
    // "0.25" gives 250000000 ns; "0.0005" is under a millisecond and comes back empty, so it is
    // refused.
    const auto seconds = seconds_of(value);
    if (!seconds) refuse(component, p, value);
    return *seconds;
}

std::uint64_t read_count(std::string_view component, const uri_parameter& p, std::string_view value)
{
    std::uint64_t count = 0;
    // Digits only: from_chars would also take a leading '-' for a signed type, and
    // a value of 20 digits or more is out of range whatever it is.
    const bool digits = !value.empty() && value.size() < 20 && value.find_first_not_of("0123456789") == value.npos;
    // The longest value let through has 19 digits, at most 9999999999999999999, which fits 64
    // unsigned bits. Leading zeros count towards that length. A row that leaves its range at the
    // defaults accepts only 0.
    if (!digits || std::from_chars(value.data(), value.data() + value.size(), count).ec != std::errc{} ||
        count < p.lowest || count > p.highest)
        refuse(component, p, value);
    return count;
}

bool read_boolean(std::string_view component, const uri_parameter& p, std::string_view value)
{
    // The match is exact, so "True" and an empty value are refused.
    if (value == "true" || value == "1") return true;
    if (value == "false" || value == "0") return false;
    refuse(component, p, value);
}

std::string parameter_table(const uri_parameter_set& set)
{
    std::string table = "| parameter | value | default | meaning |\n|---|---|---|---|\n";
    for (const uri_parameter& p : set.declared) {
        std::string value = kind_text(p);
        if (p.kind == parameter_kind::count)
            value += ", " + std::to_string(p.lowest) + " to " + std::to_string(p.highest);
        if (p.kind == parameter_kind::seconds) value += ", 0.001 to 31536000";
        table.append("| `").append(p.name).append("` | ").append(cell(value)).append(" | ");
        if (p.default_value.empty())
            table.append("none");
        else
            table.append("`").append(p.default_value).append("`");
        table.append(" | ").append(cell(p.help)).append(" |\n");
    }
    return table;
}

} // namespace tessel
