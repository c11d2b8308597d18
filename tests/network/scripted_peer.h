#pragma once
// A TCP peer on 127.0.0.1 that plays a script against each client: exact lines
// and bytes, resets and closes at chosen moments. Every wait is bounded, so a
// client that misbehaves fails the test instead of hanging it.

#include <utility> // Boost 1.74's Asio headers use std::exchange without including it.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/streambuf.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tervox_test {

constexpr auto peer_wait_limit = std::chrono::seconds(5);

// One accepted connection, seen from the server's side.
class peer_socket {
public:
    peer_socket(boost::asio::io_context& loop, boost::asio::ip::tcp::socket socket);

    // The next line without its line feed; fails after the wait limit.
    std::string read_line();
    void send(std::string_view bytes);
    // Bytes that the client sent and that are not read yet.
    std::size_t available();
    // True when the client closed its side before sending anything more.
    bool client_closed();
    // Closes with a reset instead of an orderly end.
    void reset();
    void close();

private:
    void run_until(const bool& done, const char* what);

    boost::asio::io_context& loop_;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::streambuf incoming_;
};

class scripted_peer {
public:
    using script = std::function<void(peer_socket&, int connection)>;

    // Accepts `connections` clients one after another and plays the script
    // against each; stops by itself when done or after the wait limit. A receive
    // buffer size other than 0 is set before any client connects, so that a
    // client's writes meet a small window from the start.
    explicit scripted_peer(script play, int connections = 1, int receive_buffer = 0);
    ~scripted_peer();
    scripted_peer(const scripted_peer&) = delete;
    scripted_peer& operator=(const scripted_peer&) = delete;

    std::uint16_t port() const { return port_; }
    // "kelm://127.0.0.1:<port>" followed by rest.
    std::string uri(std::string_view rest) const;
    // Waits until the script has ended; returns the text of its failure (empty when none).
    std::string finish();

private:
    void serve(script play, int connections);

    boost::asio::io_context loop_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::string failure_;
    std::thread thread_;
};

} // namespace tervox_test
