#include "connection/kelm_client_options.h"

#include "connection/printable_bytes.h"
#include "connection/timeout_parameter.h"

#include <charconv>
#include <stdexcept>
#include <string>

namespace tessel {

namespace {

constexpr std::uint64_t most_retries = 1000000;

[[noreturn]] void refuse(const std::string& key, const std::string& value, const char* expected)
{
    throw std::runtime_error("kelm_rconnection: the URI parameter " + key + "=" +
                             printable_bytes(value, longest_quote) + " is not " + expected);
}

bool is_digits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

kelm_client_options::duration seconds_value(const std::string& key, const std::string& value)
{
    const auto seconds = seconds_of(value);
    if (!seconds) refuse(key, value, "a number of seconds from 0.001 to 31536000");
    return std::chrono::duration_cast<kelm_client_options::duration>(*seconds);
}

std::uint32_t count_of(const std::string& key, const std::string& value)
{
    std::uint64_t count = 0;
    if (!is_digits(value) || value.size() > 7 ||
        std::from_chars(value.data(), value.data() + value.size(), count).ec != std::errc{} || count > most_retries)
        refuse(key, value, "a number from 0 to 1000000");
    return static_cast<std::uint32_t>(count);
}

} // namespace

kelm_client_options take_client_options(parameter_map& parameters)
{
    kelm_client_options options;
    if (const auto found = parameters.find("timeout"); found != parameters.end()) {
        options.timeout = seconds_value(found->first, found->second);
        parameters.erase(found);
    }
    if (const auto found = parameters.find("retries"); found != parameters.end()) {
        options.retries = count_of(found->first, found->second);
        parameters.erase(found);
    }
    if (const auto found = parameters.find("retry-pause"); found != parameters.end()) {
        options.retry_pause = seconds_value(found->first, found->second);
        parameters.erase(found);
    }
    return options;
}

} // namespace tessel
