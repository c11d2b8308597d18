#pragma once
// The host and service of a URI's authority ("host:service").

#include <string>
#include <string_view>

namespace tessel {

struct host_service {
    std::string host;
    std::string service;
};

// An empty authority keeps the defaults; "host" replaces the host only;
// "host:service" cuts at the first ':'. A bracketed IPv6 literal
// ("[::1]:20001") is taken whole as the host. Fails with "Invalid
// address/service syntax." when the host or the service ends up empty, and
// names the port when a service that begins with a digit is not a number from
// 0 to 65535 ("99999", "80x"); a service name ("http") is not checked.
host_service split_authority(std::string_view authority, host_service defaults);

} // namespace tessel
