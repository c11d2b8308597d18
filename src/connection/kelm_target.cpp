#include "connection/kelm_target.h"

#include "connection/authority.h"
#include "connection/uri.h"
#include "wire/network_defaults.h"

#include <string_view>

namespace tessel {

kelm_target parse_kelm_uri(const std::string& uri)
{
    const uri_parts parts = split_uri(uri);
    auto address = split_authority(parts.authority, {"127.0.0.1", default_stream_service});
    kelm_target target;
    target.host = std::move(address.host);
    target.service = std::move(address.service);

    std::string_view word = parts.path;
    if (!word.empty() && word.front() == '/') word.remove_prefix(1);
    parameter_map parsed;
    target.word = parse_line(std::string(word) + " " + parts.query, parsed);
    target.options = take_client_options(parsed);
    target.parameters = server_parameter_defaults();
    for (auto& [key, value] : parsed) target.parameters[key] = std::move(value);
    return target;
}

} // namespace tessel
