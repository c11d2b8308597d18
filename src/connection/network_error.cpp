/*
 * Composes the texts that name a failed socket operation and its peer.
 */
#include "connection/network_error.h"

namespace tessel {

network_error::network_error(const boost::system::error_code& error, const char* handler, const std::string& peer)
    : boost::system::system_error(error, handler),
      text_(std::string(handler) + ": " + error.message() + " (" + peer + ")")
{}

std::string host_and_port(const std::string& host, const std::string& port)
{
    // A colon marks an IPv6 literal: "::1" with "20001" gives "[::1]:20001".
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
}

} // namespace tessel
