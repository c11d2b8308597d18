#pragma once
// The "timeout" parameter of a live stream's URI: the seconds that each wait for
// data may take ("timeout=5", "timeout=0.25"). Without it the waits are unbounded.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tessel {

struct timeout_parameter {
    std::chrono::nanoseconds limit;
    // The seconds as the URI gave them, for messages ("5 s"); cut when long.
    std::string seconds;
};

// text: a decimal number of seconds from 0.001 to 31536000 (a year), with an optional
// fraction ("5", "0.5", ".5", "5."); digits past nanoseconds are dropped. Read
// without the locale, whose decimal point may be a comma. Empty for any other text.
// Every seconds value of a live stream's URI is read by this one rule.
std::optional<std::chrono::nanoseconds> seconds_of(std::string_view text);

} // namespace tessel
