#pragma once
// The cancel request of the stream handles: the first asks the connection to end
// the stream at a clean point, every later one to stop at once (waking a blocked read).

#include "connection/basic_connection.h"

#include <atomic>

namespace tessel {

// Cancels may come from several threads at once: exactly one of them is the first.
inline void request_stop(basic_rconnection& connection, std::atomic<bool>& cancel_requested)
{
    if (!cancel_requested.exchange(true))
        connection.cancel();
    else
        connection.abort();
}

} // namespace tessel
