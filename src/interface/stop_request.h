#pragma once
// The cancel request of the stream handles: the first asks the connection to end
// the stream at a clean point, every later one to stop at once (waking a blocked read).

#include "connection/basic_connection.h"

namespace tessel {

inline void request_stop(basic_rconnection& connection, bool& cancel_requested)
{
    if (!cancel_requested) {
        connection.cancel();
        cancel_requested = true;
    } else {
        connection.abort();
    }
}

} // namespace tessel
