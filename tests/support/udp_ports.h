#pragma once
// Loopback UDP ports for tests and benchmarks that start a receiver on a port of
// their choosing and a sender that must wait until the receiver has bound it.

#include <utility> // Boost 1.74's Asio headers use std::exchange without including it.

#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <string>

namespace tervox_test {

inline boost::asio::ip::udp::endpoint udp_loopback(std::uint16_t port)
{
    return {boost::asio::ip::make_address("127.0.0.1"), port};
}

// A UDP port that was free a moment ago.
inline std::uint16_t free_udp_port()
{
    boost::asio::io_context loop;
    const boost::asio::ip::udp::socket probe(loop, udp_loopback(0));
    return probe.local_endpoint().port();
}

// True once somebody has bound the port (a bind of our own fails).
inline bool udp_port_taken(std::uint16_t port)
{
    boost::asio::io_context loop;
    boost::asio::ip::udp::socket probe(loop, boost::asio::ip::udp::v4());
    boost::system::error_code error;
    probe.bind(udp_loopback(port), error);
    return error == boost::asio::error::address_in_use;
}

// True when a receiver's failure says that another program took its port first
// (wine gives that error, 10048, no text).
inline bool port_stolen(const std::string& failure)
{
    return failure.find("in use") != std::string::npos || failure.find("(10048)") != std::string::npos;
}

} // namespace tervox_test
