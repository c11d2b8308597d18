#include "connection/network_error.h"

#include "connection/winsock_use.h"

namespace tessel {

namespace {
// The system's text; a Windows Sockets code whose text the system's message
// table lacks (wine's lacks several) gets the library's own.
std::string system_text(const boost::system::error_code& error)
{
    std::string text = error.message();
#if defined(_WIN32)
    if (error.category() == boost::system::system_category() && text.rfind("Unknown error", 0) == 0) {
        const std::string known = winsock_error_text(error.value());
        if (!known.empty()) return known;
    }
#endif
    return text;
}
} // namespace

network_error::network_error(const boost::system::error_code& error, const char* handler, const std::string& peer)
    : boost::system::system_error(error, handler),
      text_(std::string(handler) + ": " + system_text(error) + " (" + peer + ")")
{}

network_error::network_error(const boost::system::error_code& error, const char* handler)
    : boost::system::system_error(error, handler), text_(std::string(handler) + ": " + system_text(error))
{}

std::string host_and_port(const std::string& host, const std::string& port)
{
    // A colon marks an IPv6 literal: "::1" with "20001" gives "[::1]:20001".
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
}

} // namespace tessel
