#pragma once
// The viewer run as a subprocess, and its peers over plain TCP sockets: raw HTTP
// requests and a small WebSocket client (RFC 6455: the opening handshake, masked
// frames from the client, unmasked ones from the server).

#include "support/tool_process.h"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace view_test {

// tervox-view with the arguments and "--port 0"; the port is read from the line
// that says where the page is.
class viewer {
public:
    explicit viewer(std::vector<std::string> arguments);
    std::uint16_t port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // What the tool prints after the address (its closing line), and its exit status.
    std::string rest_of_output();
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) { return process_.wait(limit); }

private:
    tervox_test::tool_process process_;
    std::uint16_t port_ = 0;
};

// Sends the bytes and returns all that the server answers until it closes.
std::string http_exchange(std::uint16_t port, const std::string& request);
// The status code of an HTTP answer ("HTTP/1.1 403 ..." gives 403), 0 for none.
int status_of(const std::string& answer);

// The head of a message from the viewer (the first 48 bytes of a binary one).
struct frame_head {
    std::uint32_t magic = 0, frame = 0, points = 0, flags = 0, frame_points = 0, dropped = 0, state = 0, last_frame = 0;
};

struct ws_message {
    int opcode = 0; // 1 text, 2 binary, 8 close
    std::string payload;
    frame_head head() const;
};

class ws_client {
public:
    // Connects and asks for /stream with the Origin given (none when empty); a
    // receive buffer of receive_buffer bytes when not 0 (set before connecting).
    ws_client(std::uint16_t port, const std::string& origin, int receive_buffer = 0);
    // The server's answer to the opening handshake: up to its blank line, or all of a refusal.
    const std::string& answer() const { return answer_; }
    bool accepted() const { return status_of(answer_) == 101; }
    ws_message read();
    // The next binary message (the texts before it are skipped).
    ws_message read_frame();
    void send_text(const std::string& text);
    // Sends a close frame and reads until the server's answer to it or the end.
    void close_cleanly();
    void close();

private:
    void read_exactly(char* into, std::size_t size);

    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    std::string answer_;
    std::string pending_; // bytes read past the handshake's answer
};

} // namespace view_test
