#include "connection/dovy_implementation.h"

#include "connection/authority.h"
#include "connection/dovy_rconnection.h"
#include "connection/kelm_line.h"
#include "connection/receive_buffer.h"
#include "connection/uri.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tessel {

namespace {

// The stream preamble that the datagrams themselves leave out.
constexpr unsigned char stream_preamble[16] = {0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B,
                                               'Q',  'u',  'o',  'r',  'v',  'a',  'n',  't'};

// Kernel queue asked for: a few MiB hold about a second of a fast scanner.
constexpr int wanted_receive_queue = 8 * 1024 * 1024;
// Every UDP payload fits (65507 bytes over IPv4, 65527 over IPv6), so no
// datagram is ever cut or refused for its size.
constexpr std::size_t smallest_datagram_buffer = 65536;

boost::asio::ip::address sender_address(const std::string& text)
{
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(text, error);
    if (error) throw std::runtime_error("dovy_rconnection: invalid sender address \"" + text + "\"");
    return address;
}

// An IPv4 sender seen through an IPv6 socket compares as the IPv4 address.
boost::asio::ip::address plain(const boost::asio::ip::address& address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    return address;
}

} // namespace

dovy_implementation::dovy_implementation(const std::string& uri)
{
    const uri_parts parts = split_uri(uri);
    auto address = split_authority(parts.authority, {"0.0.0.0", "20001"});
    host_ = std::move(address.host);
    service_ = std::move(address.service);
    const parameter_map parameters = parse_parameters(parts.query);
    if (const auto sender = parameters.find("sender"); sender != parameters.end())
        stream_sender_ = plain(sender_address(sender->second));
}

void dovy_implementation::open()
{
    resolver_.async_resolve(host_, service_, udp::resolver::address_configured,
                            [this](const boost::system::error_code& error, udp::resolver::results_type results) {
                                if (error) throw_handler_error(error, "handle_resolve");
                                endpoints_ = std::move(results);
                            });
    run_until_done(loop_, cancelled_flag_);
    if (endpoints_.empty()) throw_handler_error(boost::asio::error::host_not_found, "handle_resolve");

    const udp::endpoint local = endpoints_.begin()->endpoint();
    socket_.open(local.protocol());
    socket_.bind(local);

    request_receive_buffer(socket_, wanted_receive_queue);
    boost::asio::socket_base::receive_buffer_size queue;
    socket_.get_option(queue);
    datagram_.assign(std::max(static_cast<std::size_t>(std::max(queue.value(), 0)), smallest_datagram_buffer), 0);

    std::memcpy(datagram_.data(), stream_preamble, sizeof stream_preamble);
    window_begin_ = 0;
    window_end_ = sizeof stream_preamble;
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
    std::memcpy(buffer, datagram_.data() + window_begin_, m);
    window_begin_ += m;
    return m;
}

// A cancel that came in while the last datagram was handed out ends the
// stream now, instead of after one more datagram.
void dovy_implementation::take_requests()
{
    loop_.restart();
    loop_.poll();
}

void dovy_implementation::receive_datagram()
{
    for (;;) {
        socket_.async_receive_from(boost::asio::buffer(datagram_), sender_,
                                   [this](const boost::system::error_code& error, std::size_t size) {
                                       if (error) throw_handler_error(error, "handle_receive_from");
                                       received_ = size;
                                   });
        run_until_done(loop_, cancelled_flag_);
        if (from_stream_sender(sender_.address())) {
            window_begin_ = 0;
            window_end_ = received_;
            return;
        }
        ++dropped_;
        // A stop that came in meanwhile ends the stream here: no datagram is current.
        if (stop_requested_) return;
    }
}

bool dovy_implementation::from_stream_sender(const boost::asio::ip::address& address)
{
    const auto sender = plain(address);
    if (!stream_sender_) stream_sender_ = sender;
    return sender == *stream_sender_;
}

std::uint16_t dovy_implementation::local_port() const
{
    boost::system::error_code error;
    const auto local = socket_.local_endpoint(error);
    return error ? 0 : local.port();
}

std::string dovy_implementation::accepted_sender() const
{
    return stream_sender_ ? stream_sender_->to_string() : std::string{};
}

void dovy_implementation::cancel()
{
    boost::asio::post(loop_, [this] { stop_requested_ = true; });
}

void dovy_implementation::abort()
{
    boost::asio::post(loop_, [this] { on_abort(); });
}

void dovy_implementation::on_abort()
{
    if (cancelled_flag_) return;
    cancelled_flag_ = true;
    resolver_.cancel();
    if (socket_.is_open()) socket_.close();
}

dovy_rconnection::dovy_rconnection(const std::string& uri) : implementation_(std::make_unique<dovy_implementation>(uri)) {}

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
