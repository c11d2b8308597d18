/*
 * Runs a small TCP server on a background thread: the constructor starts listening, serve()
 * accepts the clients in turn, and each is wrapped in a peer_socket and handed to the script.
 * Accepts and reads are asynchronous operations on one shared io_context, which is run for at most
 * peer_wait_limit at a time. An expired wait or another standard exception ends the serving, and
 * its text is kept until finish() has joined the thread.
 */
#include "scripted_peer.h"

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <istream>
#include <stdexcept>

namespace tervox_test {

using boost::asio::ip::tcp;

peer_socket::peer_socket(boost::asio::io_context& loop, tcp::socket socket) : loop_(loop), socket_(std::move(socket))
{
    socket_.set_option(tcp::no_delay(true));
}

void peer_socket::run_until(const bool& done, const char* what)
{
    // A loop that has run out of work stays stopped, and without restart() the next run would
    // return at once.
    loop_.restart();
    loop_.run_for(peer_wait_limit);
    if (!done) {
        boost::system::error_code ignored;
        // The pending handler writes to the caller's locals, so it is cancelled and run to its end
        // here, before the throw unwinds them.
        socket_.cancel(ignored);
        loop_.restart();
        loop_.run();
        throw std::runtime_error(std::string("scripted peer: gave up waiting to ") + what);
    }
}

std::string peer_socket::read_line()
{
    bool done = false;
    boost::system::error_code error;
    boost::asio::async_read_until(socket_, incoming_, '\n', [&](const boost::system::error_code& e, std::size_t) {
        error = e;
        done = true;
    });
    run_until(done, "read a line");
    if (error) throw std::runtime_error("scripted peer: no line from the client: " + error.message());
    // The read may have taken in bytes past the line feed. They stay in incoming_ for the next
    // read_line(), and available() counts them too.
    std::istream in(&incoming_);
    std::string line;
    std::getline(in, line);
    return line;
}

void peer_socket::send(std::string_view bytes)
{
    boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size()));
}

std::size_t peer_socket::available() { return incoming_.size() + socket_.available(); }

bool peer_socket::client_closed()
{
    if (incoming_.size() != 0) return false;
    bool done = false;
    boost::system::error_code error;
    char c = 0;
    // A byte that arrives leaves error unset and a reset sets another error, so only an orderly
    // end gives true.
    socket_.async_read_some(boost::asio::buffer(&c, 1), [&](const boost::system::error_code& e, std::size_t) {
        error = e;
        done = true;
    });
    run_until(done, "see the client close");
    return error == boost::asio::error::eof;
}

void peer_socket::reset()
{
    boost::system::error_code ignored;
    // Lingering for zero seconds makes close() drop unsent data and send a reset.
    socket_.set_option(boost::asio::socket_base::linger(true, 0), ignored);
    socket_.close(ignored);
}

void peer_socket::close()
{
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
}

scripted_peer::scripted_peer(script play, int connections, int receive_buffer)
    : acceptor_(loop_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0))
{
    if (receive_buffer != 0) acceptor_.set_option(boost::asio::socket_base::receive_buffer_size(receive_buffer));
    // The system chose the port, as the endpoint asked for port 0. The thread starts last because
    // serve() uses the acceptor.
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this, play = std::move(play), connections] { serve(play, connections); });
}

scripted_peer::~scripted_peer() { finish(); }

std::string scripted_peer::uri(std::string_view rest) const
{
    return "kelm://127.0.0.1:" + std::to_string(port_) + std::string(rest);
}

std::string scripted_peer::finish()
{
    // The thread writes failure_ without a lock, so it is read only after the join. A later call,
    // such as the destructor's, skips the join.
    if (thread_.joinable()) thread_.join();
    return failure_;
}

void scripted_peer::serve(script play, int connections)
{
    try {
        for (int i = 0; i < connections; ++i) {
            bool done = false;
            boost::system::error_code error;
            tcp::socket client(loop_);
            acceptor_.async_accept(client, [&](const boost::system::error_code& e) {
                error = e;
                done = true;
            });
            loop_.restart();
            loop_.run_for(peer_wait_limit);
            if (!done) throw std::runtime_error("scripted peer: no client connected");
            if (error) throw std::runtime_error("scripted peer: accept failed: " + error.message());
            peer_socket peer(loop_, std::move(client));
            play(peer, i);
        }
    } catch (const std::exception& e) {
        failure_ = e.what();
    }
    boost::system::error_code ignored;
    acceptor_.close(ignored);
}

} // namespace tervox_test
