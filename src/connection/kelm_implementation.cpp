#include "connection/kelm_implementation.h"

#include "base/cancelled.h"
#include "connection/authority.h"
#include "connection/kelm_protocol.h"
#include "connection/kelm_rconnection.h"
#include "connection/network_error.h"
#include "connection/printable_bytes.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace tessel {

namespace {

// A status or chunk header line longer than this is not a header: the peer is
// not speaking the protocol, and the line must not grow without bound.
constexpr std::size_t longest_line = 65536;
// The socket is read in pieces of this size, whatever the caller or a header asks for.
constexpr std::size_t receive_piece = 65536;
// Chunk header bytes that may come before the stream's first byte. Empty chunks
// may keep an idle stream alive, but not this many before anything arrives.
constexpr std::uint64_t most_header_bytes_before_data = 262144;
// A break of the stream that a reconnect with a resume token may mend, like a
// socket error: the server closed a chunked stream before its "EOF" header,
// or a wait outlasted the timeout.
class stream_break : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A wait that outlasted the timeout. The connection itself is still whole: a
// later read waits for the same bytes again.
class wait_timed_out : public stream_break {
public:
    using stream_break::stream_break;
};

// Text of the peer's or the caller's in a message: escaped and cut short.
std::string quoted(std::string_view text) { return printable_bytes(text, longest_quote); }

std::string seconds_text(kelm_client_options::duration time)
{
    char text[32];
    const double seconds = std::chrono::duration<double>(time).count();
    const auto end = std::to_chars(text, text + sizeof text, seconds).ptr;
    return std::string(text, end);
}

} // namespace

kelm_implementation::kelm_implementation(const std::string& uri, const std::string& continuation)
    : target_(parse_kelm_uri(uri)),
      retry_(target_.options.retries, target_.options.retry_pause, kelm_client_options::longest_retry_pause),
      wire_(receive_piece), resume_(kelm::parse_continuation(continuation))
{
    server_ = "kelm server " + host_and_port(quoted(target_.host), quoted(target_.service));
}

std::string kelm_implementation::open()
{
    try {
        connect_first_endpoint();
        send_request(resume_.token.empty() ? nullptr : &resume_);
        return read_status_line();
    } catch (...) {
        // No stream was opened: a read that is tried all the same ends at once.
        if (!cancelled_flag_) end_broken();
        throw;
    }
}

void kelm_implementation::close()
{
    if (socket_.is_open()) {
        // What can still go out of an acknowledgement goes, without a wait.
        if (acknowledger_.writing()) run_ready_handlers();
        socket_.close();
    }
}

void kelm_implementation::send_acknowledgement_in_flight()
{
    // The stream has ended and nothing will read on: an acknowledgement that the
    // loop is still writing gets a moment to leave, and no more, since a server
    // that never reads them would hold it for ever.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    while (acknowledger_.writing() && std::chrono::steady_clock::now() < until) {
        if (loop_.stopped()) loop_.restart();
        loop_.run_one_until(until);
    }
}

std::string kelm_implementation::continuation() const
{
    // Bytes held back for a cancel were taken from the wire but not delivered.
    const std::uint64_t held = cut_.held_bytes();
    return resume_.token + ":" + std::to_string(resume_.offset - std::min(resume_.offset, held));
}

void kelm_implementation::cancel()
{
    boost::asio::post(loop_, [this] { stop_requested_ = true; });
    requests_posted_.store(true, std::memory_order_release);
}

void kelm_implementation::abort()
{
    boost::asio::post(loop_, [this] { on_abort(); });
    requests_posted_.store(true, std::memory_order_release);
}

void kelm_implementation::run_ready_handlers()
{
    if (loop_.stopped()) loop_.restart();
    loop_.poll();
}

void kelm_implementation::take_requests()
{
    // Reads of bytes that have arrived do not turn the loop, so the stops that
    // cancel and abort posted, and an acknowledgement the loop is writing, are
    // taken here.
    if (requests_posted_.exchange(false, std::memory_order_acquire) || acknowledger_.writing()) run_ready_handlers();
    if (cancelled_flag_) throw cancelled();
}

void kelm_implementation::on_abort()
{
    if (cancelled_flag_) return;
    cancelled_flag_ = true;
    resolver_.cancel();
    timer_.cancel();
    if (socket_.is_open()) {
        socket_.cancel();
        socket_.close();
    }
}

std::uint32_t kelm_implementation::readsome(char* buffer, std::uint32_t n)
{
    if (broken_) return 0;
    try {
        return readsome_resuming(buffer, n);
    } catch (const wait_timed_out&) {
        throw;
    } catch (...) {
        // Whatever else failed leaves no stream to read on (a reset socket waits
        // for ever; a stream that lost its chunk framing would deliver foreign
        // bytes): the read that met the failure reports it, and every later read
        // ends. After an abort every wait fails instead.
        if (!cancelled_flag_) end_broken();
        throw;
    }
}

void kelm_implementation::end_broken()
{
    broken_ = true;
    state_ = protocol_state::ended;
    close_socket_quietly();
    acknowledger_.forget();
}

std::uint32_t kelm_implementation::readsome_resuming(char* buffer, std::uint32_t n)
{
    std::string last_error;
    for (;;) {
        try {
            if (!last_error.empty()) resume();
            const std::uint32_t t = readsome_once(buffer, n);
            if (t != 0) retry_.progress();
            return t;
        } catch (const boost::system::system_error& e) {
            // Only a broken transport (reset, refused, aborted) is worth a
            // reconnect; name resolution and protocol errors are not.
            if (e.code().category() != boost::system::system_category() || !resumable()) throw;
            last_error = e.what();
        } catch (const stream_break& e) {
            if (!resumable()) throw;
            last_error = e.what();
        }
        if (!retry_.may_retry())
            throw std::runtime_error("kelm_rconnection: gave up resuming the stream from the " + server_ + " after " +
                                     std::to_string(retry_.attempts_without_progress()) +
                                     " reconnects without data (retries=" + std::to_string(target_.options.retries) +
                                     "); last error: " + last_error);
    }
}

bool kelm_implementation::resumable() const { return !resume_.token.empty() && target_.options.retries != 0; }

std::uint32_t kelm_implementation::readsome_once(char* buffer, std::uint32_t n)
{
    // Bytes received already are delivered without a wait on the socket, which
    // would have taken a stop posted meanwhile: it is taken here.
    take_requests();
    // A resumed stream's status names the same stream: its id is not taken again.
    if (state_ == protocol_state::header_pending) read_status_line();
    // One deadline for all the chunk headers and the data of this read, so that
    // empty chunks do not stretch the wait.
    start_deadline();
    if (cut_.holding()) return deliver_held_word(buffer, n);
    if (state_ == protocol_state::ended) return 0;

    std::uint32_t t = receive_stream_bytes(buffer, n);
    if (stop_requested_ && t != 0) {
        t = cut_.cut(buffer, t);
        if (cut_.ended()) end_at_cut();
        // Everything received is the beginning of a word yet to be seen whole.
        if (t == 0 && cut_.holding()) return deliver_held_word(buffer, n);
    }
    cut_.delivered(t);
    return t;
}

std::uint32_t kelm_implementation::receive_stream_bytes(char* buffer, std::uint32_t n)
{
    if (state_ == protocol_state::ended) return 0;
    std::uint32_t length = n;
    if (chunked_) {
        // A chunk of size 0 carries no data: it is skipped, not taken for the end.
        while (state_ == protocol_state::streaming && chunk_remaining_ == 0) read_chunk_header();
        if (state_ == protocol_state::ended) return 0;
        length = std::min(n, chunk_remaining_);
    }
    const std::uint32_t t = read_stream(buffer, length);
    if (t != 0) stream_started_ = true;
    if (t == 0 && length != 0) {
        if (chunked_)
            throw stream_break("kelm_rconnection: the " + server_ +
                               " closed the connection before the end of the chunked stream");
        // In plain encoding the server ends the stream by closing the connection.
        state_ = protocol_state::ended;
    }
    if (chunked_) chunk_remaining_ -= t;
    resume_.offset += t;
    received_ += t;
    return t;
}

std::uint32_t kelm_implementation::deliver_held_word(char* buffer, std::uint32_t n)
{
    const std::uint32_t m =
        cut_.deliver_held(buffer, n, [this](char* into, std::uint32_t k) { return receive_stream_bytes(into, k); });
    if (cut_.ended()) end_at_cut();
    return m;
}

void kelm_implementation::end_at_cut()
{
    state_ = protocol_state::ended;
    resume_.offset -= std::min<std::uint64_t>(resume_.offset, cut_.cut_off());
}

void kelm_implementation::connect_first_endpoint()
{
    // One deadline for the name and the connect.
    start_deadline();
    reads_at_once_ = false;
    endpoints_ = {};
    auto resolved = wait_.begin();
    resolver_.async_resolve(
        target_.host, target_.service, tcp::resolver::address_configured,
        [this, resolved](const boost::system::error_code& error, tcp::resolver::results_type results) {
            if (!error) endpoints_ = std::move(results);
            resolved(error);
        });
    await("to resolve the name of");
    if (wait_.error()) fail(wait_.error(), "handle_resolve");
    if (endpoints_.empty()) fail(boost::asio::error::host_not_found, "handle_resolve");

    // Only the first endpoint is tried.
    socket_.async_connect(endpoints_.begin()->endpoint(), wait_.begin());
    await("to connect to");
    if (wait_.error()) fail(wait_.error(), "handle_connect");
#if !defined(_WIN32)
    // A socket that does not block lets reads and acknowledgements take what is
    // ready without the loop; where it cannot be had, everything waits in the loop.
    // Windows sockets complete their reads through the loop: there a read that
    // does not block is no cheaper, and may tell a reset from a close less well.
    boost::system::error_code error;
    socket_.non_blocking(true, error);
    reads_at_once_ = !error;
#endif
}

void kelm_implementation::send_request(const kelm::continuation_point* resume)
{
    request_buffer_ = kelm::request_line(target_.word, target_.parameters, resume);
    start_deadline();
    boost::asio::async_write(socket_, boost::asio::buffer(request_buffer_), wait_.begin());
    await("to send the request to");
    if (wait_.error()) fail(wait_.error(), "handle_send");
}

void kelm_implementation::start_deadline()
{
    deadline_.reset();
    if (target_.options.timeout) deadline_ = std::chrono::steady_clock::now() + *target_.options.timeout;
}

void kelm_implementation::await(const char* awaited)
{
    wait_.run(cancelled_flag_, deadline_, [this] {
        boost::system::error_code ignored;
        resolver_.cancel();
        socket_.cancel(ignored);
    });
    if (wait_.timed_out())
        throw wait_timed_out("kelm_rconnection: timed out after " + seconds_text(*target_.options.timeout) +
                             " s (timeout=" + seconds_text(*target_.options.timeout) + ") waiting " + awaited +
                             " the " + server_);
}

void kelm_implementation::fail(const boost::system::error_code& error, const char* handler) const
{
    throw network_error(error, handler, server_);
}

std::string kelm_implementation::read_status_line()
{
    // The whole line must arrive in time, however slowly its bytes come.
    start_deadline();
    const std::string line = read_line();
    // A close before the line ends breaks the connection like a reset: a resume
    // may mend it.
    if (line.empty())
        throw stream_break("kelm_rconnection: the " + server_ + " closed the connection before its status line");
    if (line.back() != '\n')
        throw stream_break("kelm_rconnection: the " + server_ +
                           " closed the connection inside its status line: " + quoted(line));
    const kelm::stream_status status = kelm::parse_status(line);
    // A server that does not resume at the point asked for would hand over bytes
    // of another place in the stream: none of them are taken.
    if (!resume_.token.empty() &&
        (status.continuation_token != resume_.token || status.continuation_offset != std::to_string(resume_.offset)))
        throw stream_break("Required continuation missing! The " + server_ + " was asked to resume at token \"" +
                           quoted(resume_.token) + "\", offset " + std::to_string(resume_.offset) +
                           ", and answered continuation-token \"" + quoted(status.continuation_token) +
                           "\", continuation-offset \"" + quoted(status.continuation_offset) + "\"");
    state_ = protocol_state::streaming;
    chunk_remaining_ = 0;
    chunked_ = status.chunked;
    return status.id;
}

void kelm_implementation::read_chunk_header()
{
    const std::string line = read_line();
    if (line.empty() || line.back() != '\n')
        throw stream_break("kelm_rconnection: the " + server_ +
                           " closed the connection before the end of the chunked stream");
    if (!stream_started_) header_bytes_before_data_ += line.size();
    if (header_bytes_before_data_ > most_header_bytes_before_data)
        throw std::runtime_error("kelm_rconnection: more than " + std::to_string(most_header_bytes_before_data) +
                                 " bytes of chunk headers and no stream data from the " + server_);
    kelm::chunk_header header;
    try {
        header = kelm::parse_chunk_header(line);
    } catch (const kelm::not_a_chunk_header& e) {
        throw std::runtime_error("kelm_rconnection: after " + std::to_string(received_) + " stream bytes, the " +
                                 server_ + " sent " + e.what());
    }
    if (header.end) {
        state_ = protocol_state::ended;
        send_acknowledgement_in_flight();
        return;
    }
    chunk_remaining_ = header.size;

    if (!pending_ack_.empty()) {
        acknowledger_.acknowledge(pending_ack_);
        pending_ack_.clear();
    }
    if (header.acknowledge_token) pending_ack_ = *header.acknowledge_token;
    if (header.continuation_token) resume_ = {*header.continuation_token, 0};
}

std::string kelm_implementation::read_line()
{
    // The bytes of a line are kept until it is whole: a read that timed out
    // within it and the read after it see the one line.
    for (;;) {
        if (wire_begin_ == wire_end_ && fill_received() == 0) break;
        const char* begin = wire_.data() + wire_begin_;
        const std::size_t available = wire_end_ - wire_begin_;
        const auto* feed = static_cast<const char*>(std::memchr(begin, '\n', available));
        // Bytes before the line feed, and how many of them the line may still take.
        const std::size_t body = feed ? static_cast<std::size_t>(feed - begin) : available;
        const std::size_t room = longest_line - 1 - line_.size();
        if (body > room) {
            line_.append(begin, room + 1);
            wire_begin_ += room + 1;
            throw std::runtime_error("kelm_rconnection: a header line from the " + server_ + " longer than " +
                                     std::to_string(longest_line) + " bytes: " + quoted(line_));
        }
        const std::size_t taken = feed ? body + 1 : body;
        line_.append(begin, taken);
        wire_begin_ += taken;
        if (feed) break;
    }
    return std::exchange(line_, {});
}

std::uint32_t kelm_implementation::read_stream(char* buffer, std::uint32_t n)
{
    if (wire_begin_ == wire_end_) {
        // A read as large as the receive buffer goes to the caller's bytes at once.
        if (n >= wire_.size()) return read_some(buffer, n);
        if (fill_received() == 0) return 0;
    }
    const auto m = static_cast<std::uint32_t>(std::min<std::size_t>(n, wire_end_ - wire_begin_));
    std::memcpy(buffer, wire_.data() + wire_begin_, m);
    wire_begin_ += m;
    return m;
}

std::uint32_t kelm_implementation::fill_received()
{
    wire_begin_ = wire_end_ = 0;
    wire_end_ = read_some(wire_.data(), wire_.size());
    return static_cast<std::uint32_t>(wire_end_);
}

std::uint32_t kelm_implementation::read_some(char* buffer, std::size_t n)
{
    if (peer_closed_) return 0;
    // Bytes that are there already are taken without a turn of the event loop;
    // only a read that must wait goes through it (and its deadline). A deadline
    // that has passed is the loop's to report.
    if (reads_at_once_ && !(deadline_ && std::chrono::steady_clock::now() >= *deadline_)) {
        take_requests();
        boost::system::error_code error;
        const std::size_t size = socket_.read_some(boost::asio::buffer(buffer, n), error);
        if (!error) return static_cast<std::uint32_t>(size);
        if (error == boost::asio::error::eof) {
            peer_closed_ = true;
            return 0;
        }
        if (error != boost::asio::error::would_block && error != boost::asio::error::try_again)
            fail(error, "handle_async_read_some");
    }
    socket_.async_read_some(boost::asio::buffer(buffer, n), wait_.begin());
    await(state_ == protocol_state::header_pending ? "for the status line from" : "for stream data from");
    if (wait_.error() == boost::asio::error::eof) {
        peer_closed_ = true;
        return 0;
    }
    if (wait_.error()) fail(wait_.error(), "handle_async_read_some");
    return static_cast<std::uint32_t>(wait_.size());
}

void kelm_implementation::resume()
{
    reconnect();
    read_status_line();
}

void kelm_implementation::reconnect()
{
    close_socket_quietly();
    acknowledger_.forget();
    peer_closed_ = false;
    line_.clear();
    // What the old connection sent beyond the resume point comes again.
    wire_begin_ = wire_end_ = 0;

    timer_.expires_after(retry_.next_pause());
    timer_.async_wait(wait_.begin());
    wait_.run(cancelled_flag_, std::nullopt, [] {});
    if (wait_.error() == boost::asio::error::operation_aborted && cancelled_flag_) throw cancelled();
    if (wait_.error()) fail(wait_.error(), "handle_wait");

    connect_first_endpoint();
    state_ = protocol_state::header_pending;
    send_request(&resume_);
}

void kelm_implementation::close_socket_quietly()
{
    boost::system::error_code ignored;
    if (socket_.is_open()) socket_.close(ignored);
}

kelm_rconnection::kelm_rconnection(const std::string& uri, const std::string& continuation)
    : implementation_(std::make_unique<kelm_implementation>(uri, continuation))
{}

// Releases the socket without a word to the server; a failure to close cannot
// leave a destructor, so it is ignored.
kelm_rconnection::~kelm_rconnection() = default;

void kelm_rconnection::open() { name = implementation_->open(); }
void kelm_rconnection::close() { implementation_->close(); }
void kelm_rconnection::abort() { implementation_->abort(); }
void kelm_rconnection::cancel() { implementation_->cancel(); }
std::string kelm_rconnection::continuation() { return implementation_->continuation(); }
const std::string& kelm_rconnection::host() const { return implementation_->host(); }
const std::string& kelm_rconnection::service() const { return implementation_->service(); }

std::uint32_t kelm_rconnection::readsome(char* buffer, std::uint32_t n)
{
    gcount = implementation_->readsome(buffer, n);
    if (gcount == 0) eof = true;
    position += gcount;
    return gcount;
}

} // namespace tessel
