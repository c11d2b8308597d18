/*
 * Runs a connection's handlers on the calling thread and turns error codes into exceptions.
 */
#include "connection/event_loop.h"

#include "base/cancelled.h"

#include <boost/system/system_error.hpp>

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
    // system_error composes "<what_arg>: <message>".
    throw boost::system::system_error(error, handler);
}

} // namespace tessel
