#pragma once
// What a kelm URI asks for: "kelm://host:service/word?key=value;key=value". The
// host defaults to the IPv4 loopback address, the service to default_stream_port.

#include "connection/kelm_client_options.h"
#include "connection/kelm_line.h"

#include <string>

namespace tessel {

struct kelm_target {
    std::string host;
    std::string service;
    // The request word as the line carries it (upper case).
    std::string word;
    // Sent with the request: "format=kxt; encoding=chunked" unless the URI says otherwise.
    parameter_map parameters;
    // The client's own parameters, taken out so that they are never sent.
    kelm_client_options options;
};

// Fails, before any connection is made, when a client parameter is bad.
kelm_target parse_kelm_uri(const std::string& uri);

} // namespace tessel
