#pragma once
// The acknowledgements of a kelm client, written beside the stream so that they
// never hold it up: a server that asks for them and never reads them fills its
// receive queue, and a client that waited for each write would stop reading
// while the server stops sending for want of reading space (a deadlock).
// One line is in flight at a time. A token that falls due meanwhile waits, and
// a later one takes its place: an acknowledgement answers for every chunk up to
// its own, so only the newest one need go out. Memory stays at two lines however
// far the server falls behind.

#include <utility> // Boost 1.74's Asio headers use std::exchange without including it.

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string>

namespace tessel {

class kelm_acknowledger {
public:
    explicit kelm_acknowledger(boost::asio::ip::tcp::socket& socket) : socket_(socket) {}

    void acknowledge(const std::string& token);
    // The socket was closed for a new connection: nothing of the old one is sent.
    void forget();
    // A line is being written by the loop: it goes out only while the loop runs.
    bool writing() const { return writing_; }
    // Tokens that were replaced by a later one before they could be written.
    std::uint64_t coalesced() const { return coalesced_; }

private:
    void write_waiting();

    boost::asio::ip::tcp::socket& socket_;
    std::string in_flight_;
    std::string waiting_;
    bool writing_ = false;
    std::uint32_t generation_ = 0;
    std::uint64_t coalesced_ = 0;
};

} // namespace tessel
