#include "connection/dovy_implementation.h"

#include "base/cancelled.h"

#include "connection/authority.h"
#include "connection/dovy_rconnection.h"
#include "connection/kelm_line.h"
#include "connection/network_error.h"
#include "connection/printable_bytes.h"
#include "connection/uri.h"
#include "connection/uri_parameters.h"
#include "wire/network_defaults.h"
#include "wire/stream_preamble.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tessel {

namespace {

// Kernel queue asked for: a few MiB hold about a second of a fast scanner.
constexpr int wanted_receive_queue = 8 * 1024 * 1024;
// Every UDP payload fits a slot (largest_udp_payload over IPv4, 20 bytes more over
// IPv6), so no datagram is ever cut or refused for its size.
constexpr std::size_t datagram_slot = 65536;
static_assert(datagram_slot >= largest_udp_payload + 20);
// Datagrams taken from the socket at once.
constexpr std::size_t batch_slots = 64;

constexpr uri_parameter dovy_parameter_rows[] = {
    {"sender", parameter_kind::text, "",
     "`ADDRESS:PORT` or `ADDRESS`: the one sender whose datagrams make the stream; an address alone takes the port "
     "of its first datagram. Without it, whoever sends the first datagram. Datagrams of any other address or port "
     "are dropped"},
    {"timeout", parameter_kind::seconds, "",
     "the seconds allowed for the first datagram and for each later wait; a wait that lasts longer fails with a "
     "message that names the local address, the port and the timeout. Without it every wait is unbounded"},
};

} // namespace

const uri_parameter_set& dovy_uri_parameters()
{
    static const uri_parameter_set set{"dovy_rconnection", dovy_parameter_rows};
    return set;
}

dovy_implementation::dovy_implementation(const std::string& uri)
{
    const uri_parts parts = split_uri(uri);
    auto address = split_authority(parts.authority, {"0.0.0.0", default_stream_service});
    host_ = std::move(address.host);
    service_ = std::move(address.service);
    const uri_parameter_set& declared = dovy_uri_parameters();
    const parameter_map parameters = parse_parameters(parts.query);
    refuse_unknown_parameters(declared, parameters);
    if (const auto sender = parameters.find("sender"); sender != parameters.end())
        stream_sender_ = dovy_stream_sender(sender->second);
    if (const auto timeout = parameters.find("timeout"); timeout != parameters.end())
        timeout_ = timeout_parameter{read_seconds(declared.component, *declared.find("timeout"), timeout->second),
                                     printable_bytes(timeout->second, longest_quote)};
}

std::string dovy_implementation::where() const
{
    return "dovy_rconnection on " +
           host_and_port(printable_bytes(host_, longest_quote), printable_bytes(service_, longest_quote));
}

void dovy_implementation::open()
{
    boost::system::error_code error;
    resolver_.async_resolve(host_, service_, udp::resolver::address_configured,
                            [this, &error](const boost::system::error_code& e, udp::resolver::results_type results) {
                                error = e;
                                if (!e) endpoints_ = std::move(results);
                            });
    run_until_done(loop_, cancelled_flag_);
    if (!error && endpoints_.empty()) error = boost::asio::error::host_not_found;
    if (error) throw network_error(error, "handle_resolve", where());

    // Each failure names the step, the system's text and the local address
    // ("bind: Address already in use (dovy_rconnection on 0.0.0.0:20001)").
    const udp::endpoint local = endpoints_.begin()->endpoint();
    socket_.open(local.protocol(), error);
    if (error) throw network_error(error, "open", where());
    socket_.bind(local, error);
    if (error) throw network_error(error, "bind", where());

    request_receive_buffer(socket_, wanted_receive_queue);
    batch_ = std::make_unique<datagram_batch>(batch_slots, datagram_slot);
    batch_next_ = batch_end_ = 0;

    // The datagrams leave out the stream's preamble: the stream begins with it.
    window_ = reinterpret_cast<const char*>(single_preamble.data());
    window_begin_ = 0;
    window_end_ = preamble_size;
}

void dovy_implementation::close()
{
    if (socket_.is_open()) socket_.close();
}

std::uint32_t dovy_implementation::readsome(char* buffer, std::uint32_t n)
{
    if (window_begin_ == window_end_) {
        take_requests();
        if (!stop_requested_) receive_datagram();
    }
    const auto m = static_cast<std::uint32_t>(std::min<std::size_t>(n, window_end_ - window_begin_));
    if (m != 0) std::memcpy(buffer, window_ + window_begin_, m);
    window_begin_ += m;
    return m;
}

// A cancel that came in while the last datagram was handed out ends the
// stream now, instead of after one more datagram, even when more were
// received already.
void dovy_implementation::take_requests()
{
    if (requests_posted_.exchange(false, std::memory_order_acquire)) {
        loop_.restart();
        loop_.poll();
    }
    if (cancelled_flag_) throw cancelled();
}

// One deadline for the whole wait: datagrams of other senders do not extend it.
void dovy_implementation::receive_datagram()
{
    const deadline until = timeout_ ? std::chrono::steady_clock::now() + timeout_->limit : deadline::max();
    for (;;) {
        if (batch_next_ == batch_end_ && !receive_batch(until)) return;
        const std::size_t i = batch_next_++;
        if (stream_sender_.accepts(batch_->sender(i))) {
            window_ = batch_->slot(i);
            window_begin_ = 0;
            window_end_ = batch_->size(i);
            return;
        }
        ++dropped_;
        // A stop that came in meanwhile ends the stream here: no datagram is current.
        take_requests();
        if (stop_requested_) return;
        // Datagrams of others that were queued already keep no wait from ending.
        if (timeout_ && std::chrono::steady_clock::now() >= until) throw_timed_out();
    }
}

bool dovy_implementation::receive_batch(deadline until)
{
    batch_next_ = 0;
    batch_end_ = receive_queued(socket_, *batch_, 0);
    if (batch_end_ != 0) return true;
    if (!receive_one(until)) return false;
    batch_end_ = 1 + receive_queued(socket_, *batch_, 1);
    return true;
}

// Into the batch's first slot. False when a stop ended the wait; a datagram
// that completed first is still taken.
bool dovy_implementation::receive_one(deadline until)
{
    receive_pending_ = true;
    timed_out_ = false;
    stopped_wait_ = false;
    socket_.async_receive_from(boost::asio::buffer(batch_->slot(0), batch_->slot_size()), batch_->sender(0),
                               [this](const boost::system::error_code& error, std::size_t size) {
                                   receive_pending_ = false;
                                   wait_timer_.cancel();
                                   receive_outcome_ = error;
                                   batch_->size(0) = size;
                               });
    if (timeout_) start_timer(until);
    run_until_done(loop_, cancelled_flag_);
    if (!receive_outcome_) return true;
    if (timed_out_) throw_timed_out();
    // Whatever error the system gives a cancelled receive (wine has one of its own).
    if (stopped_wait_ && !cancelled_flag_) return false;
    throw_handler_error(receive_outcome_, "handle_receive_from");
}

void dovy_implementation::start_timer(deadline until)
{
    wait_timer_.expires_at(until);
    wait_timer_.async_wait([this](const boost::system::error_code& error) {
        if (error || !receive_pending_) return;
        timed_out_ = true;
        boost::system::error_code ignored;
        socket_.cancel(ignored);
    });
}

void dovy_implementation::throw_timed_out() const
{
    boost::system::error_code error;
    const auto local = socket_.local_endpoint(error);
    const std::string where =
        error ? host_and_port(printable_bytes(host_, longest_quote), printable_bytes(service_, longest_quote))
              : endpoint_text(local);
    throw std::runtime_error("dovy_rconnection: no datagram came to " + where + " within " + timeout_->seconds +
                             " s (timeout=" + timeout_->seconds + ")");
}

std::uint16_t dovy_implementation::local_port() const
{
    boost::system::error_code error;
    const auto local = socket_.local_endpoint(error);
    return error ? 0 : local.port();
}

std::string dovy_implementation::accepted_sender() const { return stream_sender_.text(); }

void dovy_implementation::cancel()
{
    boost::asio::post(loop_, [this] { on_cancel(); });
    requests_posted_.store(true, std::memory_order_release);
}

// A wait for the next datagram has nothing in flight: the stream ends now,
// with every byte received so far delivered.
void dovy_implementation::on_cancel()
{
    stop_requested_ = true;
    if (!receive_pending_) return;
    stopped_wait_ = true;
    boost::system::error_code ignored;
    socket_.cancel(ignored);
}

void dovy_implementation::abort()
{
    boost::asio::post(loop_, [this] { on_abort(); });
    requests_posted_.store(true, std::memory_order_release);
}

void dovy_implementation::on_abort()
{
    if (cancelled_flag_) return;
    cancelled_flag_ = true;
    resolver_.cancel();
    if (socket_.is_open()) socket_.close();
}

dovy_rconnection::dovy_rconnection(const std::string& uri) : implementation_(std::make_unique<dovy_implementation>(uri))
{}

// The socket closes without a failure leaving the destructor.
dovy_rconnection::~dovy_rconnection() = default;

void dovy_rconnection::open() { implementation_->open(); }
void dovy_rconnection::close() { implementation_->close(); }
void dovy_rconnection::abort() { implementation_->abort(); }
void dovy_rconnection::cancel() { implementation_->cancel(); }
const std::string& dovy_rconnection::host() const { return implementation_->host(); }
const std::string& dovy_rconnection::service() const { return implementation_->service(); }
std::uint64_t dovy_rconnection::dropped_datagrams() const { return implementation_->dropped_datagrams(); }
std::string dovy_rconnection::accepted_sender() const { return implementation_->accepted_sender(); }
std::uint16_t dovy_rconnection::local_port() const { return implementation_->local_port(); }

std::uint32_t dovy_rconnection::readsome(char* buffer, std::uint32_t n)
{
    gcount = implementation_->readsome(buffer, n);
    if (gcount == 0) eof = true;
    position += gcount;
    return gcount;
}

} // namespace tessel
