#include "connection/authority.h"

#include <stdexcept>

namespace tessel {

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
    return result;
}

} // namespace tessel
