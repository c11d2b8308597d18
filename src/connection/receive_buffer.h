#pragma once
// What receiving datagrams asks of the platform: a large kernel receive queue,
// so that a sender at full rate is not dropped while the reader is busy, and
// the datagrams queued already, taken several at a time.

#include <utility> // Boost 1.74's Asio headers use std::exchange without including it.

#include <boost/asio/ip/udp.hpp>

#include <cstddef>
#include <memory>
#include <vector>

namespace tessel {

// Best effort: where the system caps the size for ordinary programs and the
// program has the right to exceed the cap, the cap is exceeded; otherwise the
// system grants what it allows. Never fails.
void request_receive_buffer(boost::asio::ip::udp::socket& socket, int bytes);

// Room for datagrams received together: slot i holds one datagram of at most
// slot_size() bytes, its length and its sender.
class datagram_batch {
public:
    datagram_batch(std::size_t slots, std::size_t slot_size);

    std::size_t slots() const { return sizes_.size(); }
    std::size_t slot_size() const { return slot_size_; }
    char* slot(std::size_t i) { return bytes_.get() + i * slot_size_; }
    std::size_t& size(std::size_t i) { return sizes_[i]; }
    boost::asio::ip::udp::endpoint& sender(std::size_t i) { return senders_[i]; }

private:
    std::size_t slot_size_;
    // Not cleared: only the bytes that datagrams fill are ever touched.
    std::unique_ptr<char[]> bytes_;
    std::vector<std::size_t> sizes_;
    std::vector<boost::asio::ip::udp::endpoint> senders_;
};

// Takes the datagrams that are queued already, without waiting, into slots
// first, first + 1, ... of the batch; returns how many. 0 when none is queued,
// and when the receive fails: a failure is the next wait's to report.
std::size_t receive_queued(boost::asio::ip::udp::socket& socket, datagram_batch& batch, std::size_t first);

} // namespace tessel
