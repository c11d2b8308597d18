#include "connection/timeout_parameter.h"

#include <cstdint>

namespace tessel {

namespace {

// A millisecond to a year, the range that the kelm client takes too.
constexpr std::int64_t shortest_nanoseconds = 1000000;
constexpr std::int64_t largest_whole_seconds = 31536000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::optional<std::chrono::nanoseconds> seconds_of(std::string_view text)
{
    std::int64_t whole = 0;
    std::int64_t nanoseconds = 0;
    std::size_t digits = 0;
    std::size_t i = 0;
    for (; i < text.size() && is_digit(text[i]); ++i, ++digits) {
        whole = whole * 10 + (text[i] - '0');
        // Checked after each digit, so that a long run of digits is refused before whole can
        // overflow.
        if (whole > largest_whole_seconds) return std::nullopt;
    }
    if (i < text.size() && text[i] == '.') {
        // The first fraction digit is worth 10^8 ns; those past the ninth are worth 0.
        std::int64_t scale = 100000000;
        // Digits on both sides of the point share one count, so "5." and ".5" pass but "." does
        // not. For "0.25" the loop adds 200000000 and 50000000.
        for (++i; i < text.size() && is_digit(text[i]); ++i, ++digits) {
            nanoseconds += (text[i] - '0') * scale;
            scale /= 10;
        }
    }
    const std::int64_t total = whole * 1000000000 + nanoseconds;
    // Text left over, as in "5s", is refused. The last test refuses "31536000.5", whose whole part
    // alone is still in range.
    if (digits == 0 || i != text.size() || total < shortest_nanoseconds ||
        (whole == largest_whole_seconds && nanoseconds != 0))
        return std::nullopt;
    return std::chrono::nanoseconds(total);
}

} // namespace tessel
