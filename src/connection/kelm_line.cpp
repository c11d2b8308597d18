/*
 * Reads and writes one protocol line by a single left-to-right scan, with no state kept between
 * calls. parse_line cuts off the word, then takes one parameter per turn of its loop;
 * parse_parameters runs the same scan behind an empty word, and format_line writes a map back in
 * the form that parse_line reads.
 */
#include "connection/kelm_line.h"

namespace tessel {

namespace {

constexpr auto npos = std::string_view::npos;

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trim_right(std::string_view text, std::string_view characters)
{
    const auto last = text.find_last_not_of(characters);
    return last == npos ? std::string_view{} : text.substr(0, last + 1);
}

std::string_view trim(std::string_view text, std::string_view characters)
{
    const auto first = text.find_first_not_of(characters);
    return first == npos ? std::string_view{} : trim_right(text.substr(first), characters);
}

// Gives the text's size instead of npos when nothing is found, so that callers can use the result
// in substr and loop bounds unchecked.
std::size_t skip(std::string_view text, std::string_view characters, std::size_t from)
{
    const auto next = text.find_first_not_of(characters, from);
    return next == npos ? text.size() : next;
}

std::size_t find_or_end(std::string_view text, std::string_view characters, std::size_t from)
{
    const auto found = text.find_first_of(characters, from);
    return found == npos ? text.size() : found;
}

} // namespace

std::string parse_line(std::string_view line, parameter_map& parameters)
{
    const std::size_t word_end = find_or_end(line, " \t\n\r", 0);
    std::string word(line.substr(0, word_end));
    for (char& c : word) c = ascii_upper(c);

    std::size_t at = skip(line, " \t\n\r", word_end);
    while (at < line.size()) {
        const std::size_t key_end = find_or_end(line, "\n\r=;", at);
        std::string key(trim_right(line.substr(at, key_end - at), " \t"));
        for (char& c : key) c = ascii_lower(c);
        at = key_end;
        std::string value;
        if (at < line.size() && line[at] == '=') {
            // A further '=' does not end the value: "a=b=c" gives key a and value "b=c". A key
            // with no '=' keeps the empty value.
            const std::size_t value_end = find_or_end(line, "\n\r;", at + 1);
            value = trim(line.substr(at + 1, value_end - at - 1), " \t");
            at = value_end;
        }
        parameters[std::move(key)] = std::move(value);
        // Steps over the separator that ended this parameter, so the loop moves on; runs such as
        // ";; " add no empty parameters.
        at = skip(line, "; \t\n\r", at);
    }
    return word;
}

parameter_map parse_parameters(std::string_view text)
{
    // An empty word in front: the line starts with the blank that ends it.
    std::string line(1, ' ');
    line.append(text);
    parameter_map parameters;
    parse_line(line, parameters);
    return parameters;
}

std::string format_line(std::string_view word, const parameter_map& parameters)
{
    std::string line(word);
    const char* separator = " ";
    for (const auto& [key, value] : parameters) {
        line += separator;
        line += key;
        // Values are written unescaped. One that came from parse_line holds no ';' or line end, so
        // it reads back unchanged.
        if (!value.empty()) {
            line += '=';
            line += value;
        }
        separator = "; ";
    }
    return line;
}

} // namespace tessel
