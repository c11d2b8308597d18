#include "connection/kelm_implementation.h"

#include "base/cancelled.h"
#include "connection/authority.h"
#include "connection/kelm_rconnection.h"
#include "connection/network_error.h"
#include "connection/printable_bytes.h"
#include "connection/uri.h"
#include "wire/stream_words.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace tessel {

namespace {

// A status or chunk header line longer than this is not a header: the peer is
// not speaking the protocol, and the line must not grow without bound.
constexpr std::size_t longest_line = 65536;
// Chunk header bytes that may come before the stream's first byte. Empty chunks
// may keep an idle stream alive, but not this many before anything arrives.
constexpr std::uint64_t most_header_bytes_before_data = 262144;
// Server text quoted in a message is cut after this many bytes.
constexpr std::size_t longest_quote = 200;

// A break of the stream that a reconnect with a resume token may mend, like a
// socket error: the server closed a chunked stream before its "EOF" header,
// or a wait outlasted the timeout.
class stream_break : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string seconds_text(kelm_client_options::duration time)
{
    char text[32];
    const double seconds = std::chrono::duration<double>(time).count();
    const auto end = std::to_chars(text, text + sizeof text, seconds).ptr;
    return std::string(text, end);
}

// The decimal number at the start of text; digits is the number of digits read
// (0 when text does not begin with one). Saturates instead of wrapping.
std::uint64_t leading_decimal(std::string_view text, std::size_t& digits)
{
    std::uint64_t value = 0;
    digits = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') break;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        value = value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10 ? std::numeric_limits<std::uint64_t>::max()
                                                                                 : value * 10 + digit;
        ++digits;
    }
    return value;
}

std::string value_of(const parameter_map& parameters, const std::string& key)
{
    const auto found = parameters.find(key);
    return found == parameters.end() ? std::string{} : found->second;
}

// The failure of an "ERROR" line: the server's own text, or, when it gives none,
// a text that still tells the caller what happened (a failure is never blank).
std::runtime_error server_error(const parameter_map& parameters, const char* when)
{
    const std::string text = value_of(parameters, "error-text");
    if (!text.empty()) return std::runtime_error(printable_bytes(text, longest_quote));
    return std::runtime_error(std::string("kelm_rconnection: the server reported an error ") + when + " and gave no error-text");
}

std::runtime_error unexpected_status(const std::string& word)
{
    return std::runtime_error("Unexpected server status: " + printable_bytes(word, longest_quote));
}

} // namespace

kelm_implementation::kelm_implementation(kelm_rconnection& owner, const std::string& uri, const std::string& continuation)
    : owner_(owner), retry_(0, {}, {})
{
    const uri_parts parts = split_uri(uri);
    auto address = split_authority(parts.authority, {"127.0.0.1", "20001"});
    host_ = std::move(address.host);
    service_ = std::move(address.service);
    server_ = "kelm server " + host_and_port(host_, service_);

    std::string_view word = parts.path;
    if (!word.empty() && word.front() == '/') word.remove_prefix(1);
    request_text_ = std::string(word) + " " + parts.query;
    // The client's own parameters are taken out here, so that a bad one fails
    // before any connection is made, and are never sent.
    parameter_map parsed;
    request_word_ = parse_line(request_text_, parsed);
    options_ = take_client_options(parsed);
    retry_ = reconnect_policy(options_.retries, options_.retry_pause, kelm_client_options::longest_retry_pause);
    request_parameters_ = {{"format", "kxt"}, {"encoding", "chunked"}};
    for (auto& [key, value] : parsed) request_parameters_[key] = std::move(value);

    if (const auto colon = continuation.find(':'); colon != std::string::npos) {
        continuation_token_ = continuation.substr(0, colon);
        std::size_t digits = 0;
        continuation_offset_ = leading_decimal(std::string_view(continuation).substr(colon + 1), digits);
    }
}

void kelm_implementation::open()
{
    connect_first_endpoint();
    parameter_map line_parameters = request_parameters_;
    if (!continuation_token_.empty()) {
        line_parameters["continuation-token"] = continuation_token_;
        line_parameters["continuation-offset"] = std::to_string(continuation_offset_);
    }
    send_request(line_parameters);
    read_status_line();
}

void kelm_implementation::close()
{
    if (socket_.is_open()) socket_.close();
}

std::string kelm_implementation::continuation() const
{
    // Bytes held back for a cancel were taken from the wire but not delivered.
    const std::uint64_t held = held_end_ - held_begin_;
    return continuation_token_ + ":" + std::to_string(continuation_offset_ - std::min(continuation_offset_, held));
}

void kelm_implementation::cancel()
{
    boost::asio::post(loop_, [this] { stop_requested_ = true; });
}

void kelm_implementation::abort()
{
    boost::asio::post(loop_, [this] { on_abort(); });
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
    std::string last_error;
    for (;;) {
        try {
            if (!last_error.empty()) reconnect();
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
                                     " reconnects without data (retries=" + std::to_string(options_.retries) +
                                     "); last error: " + last_error);
    }
}

bool kelm_implementation::resumable() const { return !continuation_token_.empty() && options_.retries != 0; }

std::uint32_t kelm_implementation::readsome_once(char* buffer, std::uint32_t n)
{
    if (state_ == protocol_state::header_pending) read_status_line();
    // One deadline for all the chunk headers and the data of this read, so that
    // empty chunks do not stretch the wait.
    start_deadline();
    if (held_end_ != held_begin_) return deliver_held_word(buffer, n);
    if (state_ == protocol_state::ended) return 0;

    std::uint32_t t = receive_stream_bytes(buffer, n);
    if (stop_requested_ && t != 0) {
        t = cut_before_start_word(buffer, t);
        // Everything received is the beginning of a word yet to be seen whole.
        if (t == 0 && held_end_ != held_begin_) return deliver_held_word(buffer, n);
    }
    delivered(t);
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
    const std::uint32_t t = read_some(buffer, length);
    if (t != 0) stream_started_ = true;
    if (t == 0 && length != 0) {
        if (chunked_) throw stream_break("kelm_rconnection: the " + server_ + " closed the connection before the end of the chunked stream");
        // In plain encoding the server ends the stream by closing the connection.
        state_ = protocol_state::ended;
    }
    if (chunked_) chunk_remaining_ -= t;
    continuation_offset_ += t;
    return t;
}

std::uint32_t kelm_implementation::cut_before_start_word(char* buffer, std::uint32_t t)
{
    // Candidates begin at four-byte stream boundaries; the bytes up to the first
    // one complete a word whose beginning was already delivered.
    std::uint32_t i = (4 - alignment_) % 4;
    for (; i + 4 <= t; i += 4) {
        if (is_start_word(load_word(buffer + i))) {
            state_ = protocol_state::ended;
            continuation_offset_ -= t - i;
            return i;
        }
    }
    if (i < t) {
        std::memcpy(held_.data(), buffer + i, t - i);
        held_begin_ = 0;
        held_end_ = t - i;
        held_examined_ = false;
        return i;
    }
    return t;
}

std::uint32_t kelm_implementation::deliver_held_word(char* buffer, std::uint32_t n)
{
    if (!held_examined_) {
        while (held_end_ < held_.size()) {
            const std::uint32_t r = receive_stream_bytes(held_.data() + held_end_, static_cast<std::uint32_t>(held_.size()) - held_end_);
            if (r == 0) break; // the stream ended inside the word
            held_end_ += r;
        }
        if (held_end_ == held_.size() && is_start_word(load_word(held_.data()))) {
            state_ = protocol_state::ended;
            continuation_offset_ -= std::min<std::uint64_t>(continuation_offset_, held_end_);
            held_begin_ = held_end_ = 0;
            return 0;
        }
        held_examined_ = true;
    }
    const std::uint32_t m = std::min(n, held_end_ - held_begin_);
    std::memcpy(buffer, held_.data() + held_begin_, m);
    held_begin_ += m;
    if (held_begin_ == held_end_) {
        held_begin_ = held_end_ = 0;
        held_examined_ = false;
    }
    delivered(m);
    return m;
}

void kelm_implementation::delivered(std::uint32_t t)
{
    alignment_ = (alignment_ + t) % 4;
}

void kelm_implementation::connect_first_endpoint()
{
    // One deadline for the name and the connect.
    start_deadline();
    endpoints_ = {};
    auto resolved = wait_.begin();
    resolver_.async_resolve(host_, service_, tcp::resolver::address_configured,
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
}

void kelm_implementation::send_request(const parameter_map& line_parameters)
{
    request_buffer_ = format_line(request_word_, line_parameters) + "\n";
    start_deadline();
    boost::asio::async_write(socket_, boost::asio::buffer(request_buffer_), wait_.begin());
    await("to send the request to");
    if (wait_.error()) fail(wait_.error(), "handle_send");
}

void kelm_implementation::start_deadline()
{
    deadline_.reset();
    if (options_.timeout) deadline_ = std::chrono::steady_clock::now() + *options_.timeout;
}

void kelm_implementation::await(const char* awaited)
{
    wait_.run(cancelled_flag_, deadline_, [this] {
        boost::system::error_code ignored;
        resolver_.cancel();
        socket_.cancel(ignored);
    });
    if (wait_.timed_out())
        throw stream_break("kelm_rconnection: timed out after " + seconds_text(*options_.timeout) + " s (timeout=" +
                           seconds_text(*options_.timeout) + ") waiting " + awaited + " the " + server_);
}

void kelm_implementation::fail(const boost::system::error_code& error, const char* handler) const
{
    throw network_error(error, handler, server_);
}

void kelm_implementation::read_status_line()
{
    // The whole line must arrive in time, however slowly its bytes come.
    start_deadline();
    parameter_map status;
    const std::string word = parse_line(read_line(), status);
    if (word == "ERROR") throw server_error(status, "instead of a stream");
    if (word != "FILE" && word != "CURRENT" && word != "ACTUAL") throw unexpected_status(word);

    state_ = protocol_state::streaming;
    chunk_remaining_ = 0;
    const std::string encoding = value_of(status, "encoding");
    if (encoding == "chunked")
        chunked_ = true;
    else if (encoding == "plain")
        chunked_ = false;
    else
        throw std::runtime_error("Unknown encoding!");

    if (!continuation_token_.empty() &&
        (value_of(status, "continuation-token") != continuation_token_ ||
         value_of(status, "continuation-offset") != std::to_string(continuation_offset_)))
        throw std::runtime_error("Required continuation missing!");
    owner_.name = value_of(status, "id");
}

void kelm_implementation::read_chunk_header()
{
    const std::string line = read_line();
    if (line.empty() || line.back() != '\n')
        throw stream_break("kelm_rconnection: the " + server_ + " closed the connection before the end of the chunked stream");
    if (!stream_started_) header_bytes_before_data_ += line.size();
    if (header_bytes_before_data_ > most_header_bytes_before_data)
        throw std::runtime_error("kelm_rconnection: more than " + std::to_string(most_header_bytes_before_data) +
                                 " bytes of chunk headers and no stream data from the " + server_);
    parameter_map header;
    const std::string word = parse_line(line, header);

    std::size_t digits = 0;
    const std::uint64_t size = leading_decimal(word, digits);
    if (digits == 0) {
        if (word == "EOF") {
            state_ = protocol_state::ended;
            return;
        }
        if (word == "ERROR") throw server_error(header, "in place of a chunk");
        throw unexpected_status(word);
    }
    if (size > std::numeric_limits<std::uint32_t>::max())
        throw std::runtime_error("kelm_rconnection: chunk size out of range: " + printable_bytes(word, longest_quote));
    chunk_remaining_ = static_cast<std::uint32_t>(size);

    if (!pending_ack_.empty()) {
        acknowledger_.acknowledge(pending_ack_);
        pending_ack_.clear();
    }
    if (const auto ack = header.find("acknowledge-token"); ack != header.end()) pending_ack_ = ack->second;
    if (const auto token = header.find("continuation-token"); token != header.end()) {
        continuation_token_ = token->second;
        continuation_offset_ = 0;
    }
}

std::string kelm_implementation::read_line()
{
    // One byte per read, so that a header never takes in stream bytes.
    std::string line;
    char c = 0;
    while (read_some(&c, 1) == 1) {
        line += c;
        if (c == '\n') break;
        if (line.size() >= longest_line)
            throw std::runtime_error("kelm_rconnection: a header line from the " + server_ + " longer than " +
                                     std::to_string(longest_line) + " bytes: " + printable_bytes(line));
    }
    return line;
}

std::uint32_t kelm_implementation::read_some(char* buffer, std::size_t n)
{
    if (peer_closed_) return 0;
    socket_.async_read_some(boost::asio::buffer(buffer, n), wait_.begin());
    await(state_ == protocol_state::header_pending ? "for the status line from" : "for stream data from");
    if (wait_.error() == boost::asio::error::eof) {
        peer_closed_ = true;
        return 0;
    }
    if (wait_.error()) fail(wait_.error(), "handle_async_read_some");
    return static_cast<std::uint32_t>(wait_.size());
}

void kelm_implementation::reconnect()
{
    close_socket_quietly();
    acknowledger_.forget();
    peer_closed_ = false;

    timer_.expires_after(retry_.next_pause());
    timer_.async_wait(wait_.begin());
    wait_.run(cancelled_flag_, std::nullopt, [] {});
    if (wait_.error() == boost::asio::error::operation_aborted && cancelled_flag_) throw cancelled();
    if (wait_.error()) fail(wait_.error(), "handle_wait");

    connect_first_endpoint();
    state_ = protocol_state::header_pending;
    parameter_map line_parameters = request_parameters_;
    line_parameters["continuation-token"] = continuation_token_;
    line_parameters["continuation-offset"] = std::to_string(continuation_offset_);
    send_request(line_parameters);
}

void kelm_implementation::close_socket_quietly()
{
    boost::system::error_code ignored;
    if (socket_.is_open()) socket_.close(ignored);
}

kelm_rconnection::kelm_rconnection(const std::string& uri, const std::string& continuation)
    : implementation_(std::make_unique<kelm_implementation>(*this, uri, continuation))
{
}

// Releases the socket without a word to the server; a failure to close cannot
// leave a destructor, so it is ignored.
kelm_rconnection::~kelm_rconnection() = default;

void kelm_rconnection::open() { implementation_->open(); }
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
