#include "connection/timeout_parameter.h"

#include "connection/printable_bytes.h"

#include <cstdint>
#include <stdexcept>

namespace tessel {

namespace {

// A millisecond to a year, the range that the kelm client takes too.
constexpr std::int64_t shortest_nanoseconds = 1000000;
constexpr std::int64_t largest_whole_seconds = 31536000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void fail(std::string_view component, std::string_view text)
{
    throw std::runtime_error(std::string(component) + ": invalid timeout \"" + printable_bytes(text, longest_quote) +
                             "\" (seconds from 0.001 to 31536000, such as 5 or 0.5)");
}

} // namespace

std::optional<std::chrono::nanoseconds> seconds_of(std::string_view text)
{
    std::int64_t whole = 0;
    std::int64_t nanoseconds = 0;
    std::size_t digits = 0;
    std::size_t i = 0;
    for (; i < text.size() && is_digit(text[i]); ++i, ++digits) {
        whole = whole * 10 + (text[i] - '0');
        if (whole > largest_whole_seconds) return std::nullopt;
    }
    if (i < text.size() && text[i] == '.') {
        // The first fraction digit is worth 10^8 ns; those past the ninth are worth 0.
        std::int64_t scale = 100000000;
        for (++i; i < text.size() && is_digit(text[i]); ++i, ++digits) {
            nanoseconds += (text[i] - '0') * scale;
            scale /= 10;
        }
    }
    const std::int64_t total = whole * 1000000000 + nanoseconds;
    if (digits == 0 || i != text.size() || total < shortest_nanoseconds ||
        (whole == largest_whole_seconds && nanoseconds != 0))
        return std::nullopt;
    return std::chrono::nanoseconds(total);
}

timeout_parameter parse_timeout_seconds(std::string_view component, std::string_view text)
{
    const auto limit = seconds_of(text);
    if (!limit) fail(component, text);
    return {*limit, printable_bytes(text, longest_quote)};
}

} // namespace tessel
