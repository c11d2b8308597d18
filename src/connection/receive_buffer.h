#pragma once
// Asks a UDP socket for a large kernel receive queue, so that a sender at full
// rate is not dropped while the reader is busy.

#include <utility> // Boost 1.74's Asio headers use std::exchange without including it.

#include <boost/asio/ip/udp.hpp>

namespace tessel {

// Best effort: where the system caps the size for ordinary programs and the
// program has the right to exceed the cap, the cap is exceeded; otherwise the
// system grants what it allows. Never fails.
void request_receive_buffer(boost::asio::ip::udp::socket& socket, int bytes);

} // namespace tessel
