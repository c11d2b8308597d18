#pragma once
// The socket work of a kelm connection on its own event loop.

#include "connection/kelm_acknowledger.h"
#include "connection/kelm_protocol.h"
#include "connection/kelm_target.h"
#include "connection/operation_wait.h"
#include "connection/reconnect_policy.h"
#include "connection/start_word_cut.h"
#include "connection/winsock_use.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessel {

class kelm_implementation {
public:
    kelm_implementation(const std::string& uri, const std::string& continuation);

    // Connects, sends the request and reads the status line; returns the stream's id.
    std::string open();
    void close();
    std::uint32_t readsome(char* buffer, std::uint32_t n);
    std::string continuation() const;
    // Both post a request to the event loop; safe from any thread.
    void cancel();
    void abort();

    const std::string& host() const { return target_.host; }
    const std::string& service() const { return target_.service; }

private:
    enum class protocol_state { header_pending = 0, streaming = 1, ended = 2 };
    using tcp = boost::asio::ip::tcp;

    // Reads on through reconnects that resume a broken stream.
    std::uint32_t readsome_resuming(char* buffer, std::uint32_t n);
    std::uint32_t readsome_once(char* buffer, std::uint32_t n);
    // A failure left nothing to read on: the socket goes, later reads end.
    void end_broken();
    bool resumable() const;
    std::uint32_t receive_stream_bytes(char* buffer, std::uint32_t n);
    std::uint32_t deliver_held_word(char* buffer, std::uint32_t n);
    void end_at_cut();

    void connect_first_endpoint();
    void send_request(const kelm::continuation_point* resume);
    std::string read_status_line();
    void read_chunk_header();
    // Runs the loop, for a short time at most, until no acknowledgement is being written.
    void send_acknowledgement_in_flight();
    std::string read_line();
    // Stream bytes: those received already, then the socket's.
    std::uint32_t read_stream(char* buffer, std::uint32_t n);
    // Receives into the empty receive buffer; 0 once the server has closed.
    std::uint32_t fill_received();
    std::uint32_t read_some(char* buffer, std::size_t n);
    // A new connection that asks for the stream at the resume point, and the
    // status line that must confirm it.
    void resume();
    void reconnect();
    void close_socket_quietly();
    void on_abort();
    // Runs what the loop has ready, without a wait.
    void run_ready_handlers();
    // Runs the stops that cancel and abort posted, if any.
    void take_requests();

    // Every later wait must end by the timeout, if one was given.
    void start_deadline();
    // Runs the loop until the operation begun last has completed; fails when
    // the deadline passed first, naming what was awaited.
    void await(const char* awaited);
    [[noreturn]] void fail(const boost::system::error_code& error, const char* handler) const;

    kelm_target target_;
    protocol_state state_ = protocol_state::header_pending;
    bool cancelled_flag_ = false;
    bool stop_requested_ = false;
    // Set after cancel or abort posted their request.
    std::atomic<bool> requests_posted_{false};
    bool broken_ = false;
    // "host:port" for messages.
    std::string server_;
    reconnect_policy retry_;
    std::optional<operation_wait::time_point> deadline_;
    // Chunk header bytes before the stream's first byte: bounded, so that a
    // server sending nothing but empty chunks cannot keep open busy for ever.
    std::uint64_t header_bytes_before_data_ = 0;
    bool stream_started_ = false;

    // Before every Asio object, after them gone.
    winsock_use winsock_;
    boost::asio::io_context loop_;
    tcp::resolver resolver_{loop_};
    tcp::socket socket_{loop_};
    boost::asio::steady_timer timer_{loop_};
    operation_wait wait_{loop_};
    kelm_acknowledger acknowledger_{socket_};
    tcp::resolver::results_type endpoints_;
    // The server closed its side of the current socket. The socket reports that
    // end once only (a second read would wait for ever), so later reads deliver 0
    // bytes without asking it again.
    bool peer_closed_ = false;
    // The socket does not block: a read takes what has arrived at once.
    bool reads_at_once_ = false;

    // Bytes received and not yet taken: headers and stream bytes alike are read
    // from the socket in large pieces and taken from here.
    std::vector<char> wire_;
    std::size_t wire_begin_ = 0;
    std::size_t wire_end_ = 0;

    std::string request_buffer_;
    // The header line read so far.
    std::string line_;
    // Stream bytes taken from the wire, for positions in messages.
    std::uint64_t received_ = 0;
    std::uint32_t chunk_remaining_ = 0;
    bool chunked_ = false;
    // The token of the last chunk that carried one, and the bytes taken from the
    // stream since: 64 bits, so that a long chunk run does not wrap the resume point.
    kelm::continuation_point resume_;
    std::string pending_ack_;
    // Where a cancelled stream ends.
    start_word_cut cut_;
};

} // namespace tessel
