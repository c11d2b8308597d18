#pragma once
// The event loop that a network connection's reading thread runs inside every
// blocking step, so that cancel and abort requests posted from other threads
// reach a wait that is in progress.

#include <utility> // Boost 1.74's Asio headers use std::exchange without including it.

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

namespace tessel {

// Throws cancelled when the connection was aborted; otherwise runs the loop
// until it has no more work: the operation just started has completed, with
// any request posted meanwhile. A completion handler's exception passes out.
void run_until_done(boost::asio::io_context& loop, bool cancelled_flag);

// Throws a network_error (a boost::system::system_error) whose what() is
// "<handler>: <OS text>".
[[noreturn]] void throw_handler_error(const boost::system::error_code& error, const char* handler);

} // namespace tessel
