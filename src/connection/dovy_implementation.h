#pragma once
// The socket work of a dovy receiver on its own event loop.

#include "connection/dovy_stream_sender.h"
#include "connection/event_loop.h"
#include "connection/receive_buffer.h"
#include "connection/timeout_parameter.h"
#include "connection/winsock_use.h"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessel {

class dovy_implementation {
public:
    explicit dovy_implementation(const std::string& uri);

    void open();
    void close();
    std::uint32_t readsome(char* buffer, std::uint32_t n);
    // Both post a request to the event loop; safe from any thread.
    void cancel();
    void abort();

    const std::string& host() const { return host_; }
    const std::string& service() const { return service_; }
    std::uint64_t dropped_datagrams() const { return dropped_; }
    std::string accepted_sender() const;
    // The bound port (after open): the one the system chose for port 0.
    std::uint16_t local_port() const;

private:
    using udp = boost::asio::ip::udp;

    using deadline = std::chrono::steady_clock::time_point;

    // "dovy_rconnection on address:port", the local address as the URI gave it.
    std::string where() const;
    // Runs the stops that cancel and abort posted, if any; throws cancelled after an abort.
    void take_requests();
    void receive_datagram();
    // The next datagrams into the batch: those queued already, or else the first
    // to arrive and those queued behind it. False when a stop ended the wait.
    bool receive_batch(deadline until);
    bool receive_one(deadline until);
    void start_timer(deadline until);
    [[noreturn]] void throw_timed_out() const;
    void on_cancel();
    void on_abort();

    bool cancelled_flag_ = false;
    bool stop_requested_ = false;
    // Set after cancel or abort posted their request.
    std::atomic<bool> requests_posted_{false};
    std::string host_;
    std::string service_;
    // Before every Asio object, after them gone.
    winsock_use winsock_;
    boost::asio::io_context loop_;
    udp::resolver resolver_{loop_};
    udp::socket socket_{loop_};
    udp::resolver::results_type endpoints_;
    boost::asio::steady_timer wait_timer_{loop_};
    // Without a timeout every wait is unbounded.
    std::optional<timeout_parameter> timeout_;
    bool receive_pending_ = false;
    // Why a pending receive was cancelled: its deadline passed, or a stop came.
    bool timed_out_ = false;
    bool stopped_wait_ = false;
    boost::system::error_code receive_outcome_;
    // The datagrams received and not yet handed out: [batch_next_, batch_end_).
    std::unique_ptr<datagram_batch> batch_;
    std::size_t batch_next_ = 0;
    std::size_t batch_end_ = 0;
    // The bytes being handed out: the preamble, then one datagram after another.
    const char* window_ = nullptr;
    std::size_t window_begin_ = 0;
    std::size_t window_end_ = 0;

    dovy_stream_sender stream_sender_;
    std::uint64_t dropped_ = 0;
};

} // namespace tessel
