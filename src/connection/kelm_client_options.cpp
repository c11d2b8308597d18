#include "connection/kelm_client_options.h"

#include <charconv>
#include <stdexcept>
#include <string>

namespace tessel {

namespace {

constexpr double shortest_seconds = 0.001;
constexpr double longest_seconds = 365.0 * 24 * 3600;
constexpr std::uint64_t most_retries = 1000000;

[[noreturn]] void refuse(const std::string& key, const std::string& value, const char* expected)
{
    throw std::runtime_error("kelm_rconnection: the URI parameter " + key + "=" + value + " is not " + expected);
}

bool is_digits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Digits with an optional fraction: "5", "0.25", "2."; no sign, exponent or
// blank, so that what the caller wrote is what the client waits.
kelm_client_options::duration seconds_of(const std::string& key, const std::string& value)
{
    const auto point = value.find('.');
    const std::string_view whole = std::string_view(value).substr(0, point);
    const std::string_view fraction =
        point == std::string::npos ? std::string_view{} : std::string_view(value).substr(point + 1);
    const bool well_formed = (is_digits(whole) || (whole.empty() && is_digits(fraction))) &&
                             (fraction.empty() || is_digits(fraction));
    double seconds = 0;
    if (!well_formed || std::from_chars(value.data(), value.data() + value.size(), seconds).ec != std::errc{} ||
        seconds < shortest_seconds || seconds > longest_seconds)
        refuse(key, value, "a number of seconds from 0.001 to 31536000");
    return std::chrono::duration_cast<kelm_client_options::duration>(std::chrono::duration<double>(seconds));
}

std::uint32_t count_of(const std::string& key, const std::string& value)
{
    std::uint64_t count = 0;
    if (!is_digits(value) || value.size() > 7 || std::from_chars(value.data(), value.data() + value.size(), count).ec != std::errc{} ||
        count > most_retries)
        refuse(key, value, "a number from 0 to 1000000");
    return static_cast<std::uint32_t>(count);
}

} // namespace

kelm_client_options take_client_options(parameter_map& parameters)
{
    kelm_client_options options;
    if (const auto found = parameters.find("timeout"); found != parameters.end()) {
        options.timeout = seconds_of(found->first, found->second);
        parameters.erase(found);
    }
    if (const auto found = parameters.find("retries"); found != parameters.end()) {
        options.retries = count_of(found->first, found->second);
        parameters.erase(found);
    }
    if (const auto found = parameters.find("retry-pause"); found != parameters.end()) {
        options.retry_pause = seconds_of(found->first, found->second);
        parameters.erase(found);
    }
    return options;
}

} // namespace tessel
