/*
 * Finds and tests loopback UDP ports by binding short-lived sockets. A port from free_udp_port is
 * released on return, so another process can take it before the test does.
 */
#include "udp_ports.h"

#include <boost/asio/ip/udp.hpp>

namespace tervox_test {

namespace {
using udp = boost::asio::ip::udp;
udp::endpoint loopback(std::uint16_t port) { return {boost::asio::ip::make_address("127.0.0.1"), port}; }
} // namespace

std::uint16_t free_udp_port()
{
    boost::asio::io_context loop;
    udp::socket probe(loop, loopback(0));
    return probe.local_endpoint().port();
}

bool port_taken(std::uint16_t port)
{
    boost::asio::io_context loop;
    udp::socket probe(loop, udp::v4());
    boost::system::error_code error;
    probe.bind(loopback(port), error);
    return error == boost::asio::error::address_in_use;
}

bool port_stolen(const std::string& failure)
{
    // Windows error 10048 means address in use, whatever the language of the message.
    return failure.find("in use") != std::string::npos || failure.find("(10048)") != std::string::npos;
}

} // namespace tervox_test
