// The kelm client against server replies taken from the input. A loopback server
// on a thread of its own accepts the connection, reads the request line, sends the
// reply and closes its side; the client thus always meets the end of the reply.
//
// The first input byte chooses how the rest goes out: bit 0 clear, exactly as it
// stands (status line, chunk headers and all); bit 0 set, its first line as the
// status line and everything after it as the body, cut into chunks whose size the
// upper six bits choose, each with its header (one that asks for an
// acknowledgement when bit 1 is set), and an "EOF" header at the end. A server
// that says "plain" in its status line sends the chunk headers as stream bytes.

#include "fuzz_support.h"

#include <utility> // Boost 1.74's Asio headers use std::exchange without including it.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <thread>

using namespace tervox_fuzz;
using boost::asio::ip::tcp;

namespace {

constexpr std::string_view expected_request = "CURRENT encoding=chunked; format=kxt\n";

std::string reply_from(input_cursor& input)
{
    const std::uint8_t form = input.byte();
    const std::string_view rest = input.rest();
    if ((form & 1) == 0) return std::string(rest);
    const std::size_t line_end = rest.find('\n');
    const std::size_t body_begin = line_end == std::string_view::npos ? rest.size() : line_end + 1;
    std::string reply(rest.substr(0, body_begin));
    const std::string_view body = rest.substr(body_begin);
    const std::size_t chunk = 1 + static_cast<std::size_t>(form >> 2) * 97;
    const bool acknowledged = (form & 2) != 0;
    for (std::size_t at = 0; at < body.size(); at += chunk) {
        const std::string_view part = body.substr(at, chunk);
        reply += std::to_string(part.size());
        if (acknowledged) reply += " acknowledge-token=t" + std::to_string(at);
        reply += '\n';
        reply += part;
    }
    return reply + "EOF\n";
}

// Serves the client: on its first connection the request line in, the reply out,
// then the client's side is drained until it closes, so that the server's close
// never resets the connection. A client that holds a resume token reconnects
// after a stream that broke off: such later connections are refused with an
// "ERROR" status, which ends the stream instead of another reconnect.
class reply_server {
public:
    explicit reply_server(std::string reply)
        : acceptor_(loop_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)),
          port_(acceptor_.local_endpoint().port()), reply_(std::move(reply))
    {
        thread_ = std::thread([this] { serve(); });
    }
    // Ends whatever waits yet (a client that never connected) and joins the thread.
    ~reply_server()
    {
        boost::asio::post(loop_, [this] { stop(); });
        thread_.join();
    }
    reply_server(const reply_server&) = delete;
    reply_server& operator=(const reply_server&) = delete;

    std::uint16_t port() const { return port_; }

private:
    void serve()
    {
        accept();
        // Bounded: the thread ends by itself even if the client never goes.
        loop_.run_for(std::chrono::seconds(10));
        stop();
    }
    void accept()
    {
        acceptor_.async_accept(socket_, [this](const boost::system::error_code& error) {
            if (!error) read_request();
        });
    }
    void read_request()
    {
        boost::asio::async_read_until(
            socket_, incoming_, '\n', [this](const boost::system::error_code& error, std::size_t n) {
                if (error) return;
                const std::string_view line(static_cast<const char*>(incoming_.data().data()), n);
                const bool first = connections_++ == 0;
                if (first) require(line == expected_request, "the client sends the request line of its URI");
                incoming_.consume(incoming_.size());
                send(first ? reply_ : refusal_);
            });
    }
    void send(const std::string& bytes)
    {
        boost::asio::async_write(socket_, boost::asio::buffer(bytes),
                                 [this](const boost::system::error_code&, std::size_t) {
                                     boost::system::error_code ignored;
                                     socket_.shutdown(tcp::socket::shutdown_send, ignored);
                                     drain();
                                 });
    }
    void drain()
    {
        socket_.async_read_some(boost::asio::buffer(sink_),
                                [this](const boost::system::error_code& error, std::size_t) {
                                    if (!error) return drain();
                                    boost::system::error_code ignored;
                                    socket_.close(ignored);
                                    accept();
                                });
    }
    void stop()
    {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        socket_.close(ignored);
    }

    boost::asio::io_context loop_;
    tcp::acceptor acceptor_;
    std::uint16_t port_;
    tcp::socket socket_{loop_};
    boost::asio::streambuf incoming_;
    std::string reply_;
    const std::string refusal_ = "ERROR error-text=no resumed streams here\n";
    int connections_ = 0;
    char sink_[512];
    std::thread thread_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    input_cursor input(data, size);
    const reply_server server(reply_from(input));
    const std::string uri = "kelm://127.0.0.1:" + std::to_string(server.port()) + "/current";
    const point3dstream_handle stream = open_point_stream(uri, 0);
    if (stream == nullptr) return 0;
    read_point_stream(stream, size);
    close_point_stream(stream);
    return 0;
}
