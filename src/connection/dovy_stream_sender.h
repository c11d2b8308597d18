#pragma once
// The one sender whose datagrams make a dovy stream. A sender is an address and
// a port: datagrams from another port of the same address come from another
// program, and mixing them in would interleave two streams.

#include <utility> // Boost 1.74's Asio headers use std::exchange without including it.

#include <boost/asio/ip/udp.hpp>

#include <optional>
#include <string>

namespace tessel {

class dovy_stream_sender {
public:
    // Whoever sends the first datagram.
    dovy_stream_sender() = default;
    // The "sender" parameter of a dovy URI: "address" (its port is then the one
    // of the first datagram from that address) or "address:port" ("[v6]:port").
    // Fails with "dovy_rconnection: invalid sender \"<text>\"".
    explicit dovy_stream_sender(const std::string& parameter);

    // True for a datagram of the stream; the first datagram accepted fixes
    // whatever the parameter left open.
    bool accepts(const boost::asio::ip::udp::endpoint& sender);

    // "address:port" ("[v6]:port"), "address" while no datagram fixed the port,
    // empty while nothing is known.
    std::string text() const;

private:
    std::optional<boost::asio::ip::address> address_;
    std::optional<unsigned short> port_;
};

// "address:port" as a URI writes it ("[v6]:port"); an IPv4 address seen
// through an IPv6 socket is written as IPv4.
std::string endpoint_text(const boost::asio::ip::udp::endpoint& endpoint);

} // namespace tessel
