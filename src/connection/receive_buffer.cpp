/*
 * Asks the kernel for a larger UDP receive queue and takes datagrams already queued into a
 * datagram_batch without waiting. The batch cuts one block of bytes into equal slots and keeps
 * lengths and senders in parallel arrays, so receive_queued fills all three at the same index.
 * Linux does this with one recvmmsg call, other systems with a loop of receive_from.
 */
#include "connection/receive_buffer.h"

#include <algorithm>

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
    // Also reached on Linux when the forced size is refused.
    boost::system::error_code ignored;
    socket.set_option(boost::asio::socket_base::receive_buffer_size(bytes), ignored);
}

datagram_batch::datagram_batch(std::size_t slots, std::size_t slot_size)
    : slot_size_(slot_size), bytes_(new char[slots * slot_size]), sizes_(slots, 0), senders_(slots)
{}

#if defined(__linux__)

// One system call for all the datagrams queued, as many as there are slots.
std::size_t receive_queued(boost::asio::ip::udp::socket& socket, datagram_batch& batch, std::size_t first)
{
    constexpr std::size_t most_at_once = 64;
    // The inner min keeps the unsigned subtraction from wrapping: of 100 slots, first 90 leaves 10
    // and first 120 leaves 0. The outer one keeps within the stack arrays, so first 0 takes 64.
    const std::size_t wanted = std::min(most_at_once, batch.slots() - std::min(first, batch.slots()));
    if (wanted == 0) return 0;
    mmsghdr headers[most_at_once] = {};
    iovec pieces[most_at_once];
    for (std::size_t i = 0; i < wanted; ++i) {
        pieces[i] = {batch.slot(first + i), batch.slot_size()};
        msghdr& header = headers[i].msg_hdr;
        header.msg_iov = &pieces[i];
        header.msg_iovlen = 1;
        header.msg_name = batch.sender(first + i).data();
        // Goes in as the room for the address and comes back as its length, which the resize below
        // gives the endpoint.
        header.msg_namelen = static_cast<socklen_t>(batch.sender(first + i).capacity());
    }
    const int got = ::recvmmsg(socket.native_handle(), headers, static_cast<unsigned>(wanted), MSG_DONTWAIT, nullptr);
    if (got <= 0) return 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
        batch.size(first + i) = headers[i].msg_len;
        batch.sender(first + i).resize(headers[i].msg_hdr.msg_namelen);
    }
    return static_cast<std::size_t>(got);
}

#else

// One receive a datagram, on a socket that does not block.
std::size_t receive_queued(boost::asio::ip::udp::socket& socket, datagram_batch& batch, std::size_t first)
{
    boost::system::error_code error;
    if (!socket.non_blocking()) socket.non_blocking(true, error);
    if (error) return 0;
    std::size_t got = 0;
    for (std::size_t i = first; i < batch.slots(); ++i, ++got) {
        batch.size(i) =
            socket.receive_from(boost::asio::buffer(batch.slot(i), batch.slot_size()), batch.sender(i), 0, error);
        // Leaving here skips ++got, so the slot whose receive failed is not counted; an empty
        // queue ends the loop this way too.
        if (error) break;
    }
    return got;
}

#endif

} // namespace tessel
