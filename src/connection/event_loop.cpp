/*
 * Blocks the calling thread in the loop for one step, and turns error codes into exceptions.
 */
#include "connection/event_loop.h"

#include "base/cancelled.h"
#include "connection/network_error.h"

namespace tessel {

void run_until_done(boost::asio::io_context& loop, bool cancelled_flag)
{
    if (cancelled_flag) throw cancelled();
    // A loop that ran out of work stays stopped; without restart, run would return at once.
    loop.restart();
    loop.run();
}

void throw_handler_error(const boost::system::error_code& error, const char* handler)
{
    throw network_error(error, handler);
}

} // namespace tessel
