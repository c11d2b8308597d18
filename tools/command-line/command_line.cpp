/*
 * Walks a tool's arguments word by word and turns them into operands and checked numbers. The
 * caller takes words with next() until done(), and fetches an option's argument with value_of(),
 * which moves the same position on. The parse functions accept a text only if the whole of it is
 * the number and fits the range. What they reject is thrown as usage_error with the option's name
 * in the message.
 */
#include "command_line.h"

#include <charconv>
#include <cmath>

namespace tervox_tools {

namespace {

std::string quoted(std::string_view text)
{
    std::string result(1, '"');
    result.append(text);
    result += '"';
    return result;
}

// A finite decimal number, or nothing.
bool read_decimal(std::string_view text, double& value)
{
    // from_chars for floating point is not available everywhere yet; strtod on
    // a copy, with the whole text required to be the number.
    const std::string copy(text);
    char* end = nullptr;
    value = copy.empty() ? 0.0 : std::strtod(copy.c_str(), &end);
    // "1.5x" fails because strtod stops at the x, and "1e999" because it overflows to infinity.
    // value is overwritten even when the result is false.
    return !copy.empty() && end == copy.c_str() + copy.size() && std::isfinite(value);
}

double parse_positive(std::string_view option, std::string_view text, std::string_view what)
{
    double value = 0;
    if (!read_decimal(text, value) || value <= 0)
        throw usage_error(std::string(option) + " needs " + std::string(what) + ", got " + quoted(text));
    return value;
}

} // namespace

command_line::command_line(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) words_.emplace_back(argv[i]);
}

// The view points into words_, so it lasts only as long as this object. Past the end, at() throws
// std::out_of_range and no usage_error, so done() has to be asked first.
std::string_view command_line::next() { return words_.at(next_++); }

std::string_view command_line::value_of(std::string_view option)
{
    if (done()) throw usage_error(std::string(option) + " needs a value");
    // The word is taken whatever it looks like, so "-1.25" can be a value.
    return next();
}

void take_operand(std::string_view word, std::string& operand, const char* second_operand)
{
    // A word of an option's form is never taken for a file name ("-h" once was).
    if (word.size() > 1 && word.front() == '-') throw usage_error("unknown option " + quoted(word));
    // An empty operand means not yet given, so the caller passes it in empty.
    if (!operand.empty()) throw usage_error(second_operand);
    operand = word;
}

std::function<void(std::string_view)> uri_and_output(std::string& uri, std::string& output)
{
    // Both strings are held by reference and must outlive the returned function, which keeps the
    // operand count itself.
    return [&uri, &output, operands = 0](std::string_view word) mutable {
        if (operands == 2) throw usage_error("more than a URI and an output file given");
        (operands++ == 0 ? uri : output) = word;
    };
}

std::uint64_t parse_count(std::string_view option, std::string_view text, std::uint64_t minimum, std::uint64_t maximum)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars skips no spaces and takes no sign here, so "-1" fails instead of wrapping to a
    // huge count.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < minimum || value > maximum)
        throw usage_error(std::string(option) + " needs a whole number from " + std::to_string(minimum) + " to " +
                          std::to_string(maximum) + ", got " + quoted(text));
    return value;
}

double parse_rate(std::string_view option, std::string_view text)
{
    double scale = 1;
    std::string_view number = text;
    if (!number.empty()) {
        switch (number.back()) {
        case 'k':
            scale = 1e3;
            break;
        case 'M':
            scale = 1e6;
            break;
        case 'G':
            scale = 1e9;
            break;
        default:
            break;
        }
        // "10M" becomes "10" and gives 1e7; a lone "k" leaves an empty number, which is rejected.
        if (scale != 1) number.remove_suffix(1);
    }
    return parse_positive(option, number, "bytes per second (a number, optionally with k, M or G)") * scale;
}

double parse_seconds(std::string_view option, std::string_view text)
{
    return parse_positive(option, text, "a positive number of seconds");
}

double parse_decimal(std::string_view option, std::string_view text)
{
    double value = 0;
    if (!read_decimal(text, value))
        throw usage_error(std::string(option) + " needs a decimal number, got " + quoted(text));
    return value;
}

} // namespace tervox_tools
