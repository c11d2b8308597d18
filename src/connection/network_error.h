#pragma once
// Socket errors that say where: the handler, the system's text and the peer
// ("handle_connect: Connection refused (kelm server 127.0.0.1:20001)").

#include <utility> // Boost 1.74's Asio headers use std::exchange without including it.

#include <boost/system/system_error.hpp>

#include <string>

namespace tessel {

// A system error whose code and category stay the system's, so that a broken
// transport can still be told from other failures; only its text grows.
class network_error : public boost::system::system_error {
public:
    network_error(const boost::system::error_code& error, const char* handler, const std::string& peer);
    // "<handler>: <the system's text>".
    network_error(const boost::system::error_code& error, const char* handler);
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

// "host:port", the host in brackets when it is an IPv6 literal.
std::string host_and_port(const std::string& host, const std::string& port);

} // namespace tessel
