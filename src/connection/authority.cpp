#include "connection/authority.h"

#include "connection/printable_bytes.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tessel {

namespace {

// A service that begins with a digit is a port number: all digits, at most
// 65535. The resolver would otherwise take "99999" modulo 65536 and reach a
// port the caller never named. Other services are names ("http") and are left
// to the resolver.
void check_port(std::string_view service, std::string_view authority)
{
    if (service.empty() || service.front() < '0' || service.front() > '9') return;
    std::uint32_t value = 0;
    for (const char c : service) {
        const bool digit = c >= '0' && c <= '9';
        if (digit) value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (!digit || value > 65535)
            throw std::runtime_error("Invalid port \"" + printable_bytes(service, longest_quote) + "\" in \"" +
                                     printable_bytes(authority, longest_quote) +
                                     "\": a port is a number from 0 to 65535.");
    }
}

} // namespace

host_service split_authority(std::string_view authority, host_service defaults)
{
    host_service result = std::move(defaults);
    if (!authority.empty()) {
        // An IPv6 literal holds colons of its own: the port follows "]:".
        const auto close = authority.front() == '[' ? authority.find(']') : std::string_view::npos;
        if (close != std::string_view::npos) {
            result.host = authority.substr(1, close - 1);
            const auto rest = authority.substr(close + 1);
            if (!rest.empty()) {
                if (rest.front() != ':') throw std::runtime_error("Invalid address/service syntax.");
                result.service = rest.substr(1);
            }
        } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
            result.host = authority.substr(0, colon);
            result.service = authority.substr(colon + 1);
        } else {
            result.host = authority;
        }
    }
    if (result.host.empty() || result.service.empty()) throw std::runtime_error("Invalid address/service syntax.");
    check_port(result.service, authority);
    return result;
}

} // namespace tessel
