/*
 * Tries the forced option first on Linux, and uses the ordinary one elsewhere or when the system
 * refuses.
 */
#include "connection/receive_buffer.h"

#if defined(__linux__)
#include <sys/socket.h>
#endif

namespace tessel {

void request_receive_buffer(boost::asio::ip::udp::socket& socket, int bytes)
{
#if defined(__linux__)
    // SO_RCVBUFFORCE passes net.core.rmem_max for a privileged program.
    if (::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0) return;
#endif
    // A refusal is dropped, because the larger queue is only a request.
    boost::system::error_code ignored;
    socket.set_option(boost::asio::socket_base::receive_buffer_size(bytes), ignored);
}

} // namespace tessel
