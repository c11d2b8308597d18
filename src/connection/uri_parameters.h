#pragma once
// The parameters of a live stream's URI ("?key=value;key=value"), declared once for
// each scheme: name, kind of value, range, default and a line of help. One reader
// turns values into numbers, durations and booleans with one message format; the
// README's tables and the unknown-key message are made from the same rows.

#include "connection/kelm_line.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tessel {

enum class parameter_kind {
    seconds, // a decimal number of seconds from 0.001 to 31536000 ("5", "0.25")
    count, // a decimal whole number from lowest to highest
    boolean, // "true" or "false", "1" or "0"
    text, // read by the scheme itself (an address, a name)
};

struct uri_parameter {
    std::string_view name;
    parameter_kind kind;
    // The text shown for the default ("6", "1", "kxt"); empty when absence means something
    // of its own, which the help then says.
    std::string_view default_value;
    std::string_view help;
    // The range of a count.
    std::uint64_t lowest = 0;
    std::uint64_t highest = 0;
};

// What a scheme takes. component names the connection in messages ("dovy_rconnection").
// passes_others: keys that no row declares are the peer's (kelm hands them to its server);
// otherwise they are refused.
struct uri_parameter_set {
    std::string_view component;
    std::span<const uri_parameter> declared;
    bool passes_others = false;

    // Null when no row has the name.
    const uri_parameter* find(std::string_view name) const;
    // "sender, timeout" in the rows' order.
    std::string names() const;
};

// Fails with "<component>: unknown URI parameter \"<key>\" (known: <names>)" for the
// first key that the set does not declare, unless it passes others on.
void refuse_unknown_parameters(const uri_parameter_set& set, const parameter_map& parameters);

// The readers of the value kinds. Each fails with a runtime error
// "<component>: the URI parameter <key>=<value> is not <what the kind takes>", the value
// escaped and cut short.
std::chrono::nanoseconds read_seconds(std::string_view component, const uri_parameter& p, std::string_view value);
std::uint64_t read_count(std::string_view component, const uri_parameter& p, std::string_view value);
bool read_boolean(std::string_view component, const uri_parameter& p, std::string_view value);

// What a value of the kind is, as the message and the tables say it: "a number of seconds
// from 0.001 to 31536000", "a number from 0 to 1000000", "true or false".
std::string value_description(const uri_parameter& p);

// The set as a Markdown table: parameter, value, default, meaning.
std::string parameter_table(const uri_parameter_set& set);

} // namespace tessel
