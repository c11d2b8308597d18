// Compiled into the DLL only. Asio starts Windows Sockets from a static object
// in every file that includes it, that is while Windows loads the DLL, and
// cleans them up while it unloads it; a DLL loaded again then failed on its
// sockets. This object, constructed before any of Asio's, tells Asio that the
// DLL starts them itself: each socket user holds a winsock_use.
#include <utility> // Boost 1.74's Asio headers use std::exchange without including it.

#include <boost/asio/detail/winsock_init.hpp>

namespace {
[[maybe_unused]] __attribute__((init_priority(101)))
boost::asio::detail::winsock_init<>::manual winsock_started_by_the_library;
} // namespace
