#pragma once
// The lines of the kelm protocol: a word, then optional key=value parameters
// separated by ';' ("CURRENT encoding=chunked; format=kxt").

#include <map>
#include <string>
#include <string_view>

namespace tessel {

// Keys in ascending byte order, as they are written on a line.
using parameter_map = std::map<std::string, std::string>;

// Returns the line's first word in upper case and puts its parameters into
// parameters (keys in lower case, values trimmed of blanks and tabs; a later
// key replaces an earlier one). A line feed or carriage return ends a value
// as ';' does; '&' separates nothing.
std::string parse_line(std::string_view line, parameter_map& parameters);

// The parameters alone, as they follow the word of a line ("a=1;b" in a URI query).
parameter_map parse_parameters(std::string_view text);

// The word, then " key=value" and "; key=value" for each parameter in key
// order; a parameter with an empty value is written as its key alone.
std::string format_line(std::string_view word, const parameter_map& parameters);

} // namespace tessel
