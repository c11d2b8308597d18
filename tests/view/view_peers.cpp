/*
 * Starts the viewer as a subprocess, learns its port from its output, and talks to it over
 * blocking loopback sockets. A plain HTTP exchange sends one request and gathers the answer until
 * the connection ends. A WebSocket client does its handshake in the constructor and keeps any
 * bytes that came after the answer, so that later reads take those before the socket. Messages are
 * then put together from frames, and a lost connection surfaces from a read as an exception.
 */
#include "view_peers.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <cstring>
#include <stdexcept>

namespace view_test {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Little-endian: the bytes 'T', 'V', 'F', '1' give 0x31465654. The cast keeps bytes of 0x80 and
// more from being sign-extended over the higher ones.
std::uint32_t get32(const std::string& s, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}

} // namespace

viewer::viewer(std::vector<std::string> arguments)
    : process_("tervox-view", [&] {
          // Done inside the initializer because process_ needs the full list when it is
          // constructed. Port 0 has the system pick a free port.
          arguments.insert(arguments.begin(), {"--port", "0"});
          return arguments;
      }())
{
    const std::string marker = "open http://127.0.0.1:";
    for (std::string line = process_.read_line(); !line.empty(); line = process_.read_line()) {
        const std::size_t at = line.find(marker);
        if (at != std::string::npos) {
            // stoul stops at the first character that is not a digit, so text after the port does
            // not matter.
            port_ = static_cast<std::uint16_t>(std::stoul(line.substr(at + marker.size())));
            return;
        }
    }
    throw std::runtime_error("tervox-view ended without saying where its page is");
}

// Continues where the constructor stopped reading, and blocks until an empty line or the end of
// the output.
std::string viewer::rest_of_output()
{
    std::string all;
    for (std::string line = process_.read_line(); !line.empty(); line = process_.read_line()) all += line + "\n";
    return all;
}

std::string http_exchange(std::uint16_t port, const std::string& request)
{
    net::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    boost::system::error_code ec;
    // A server that refuses the request may stop reading it: the answer counts.
    net::write(socket, net::buffer(request), ec);
    std::string answer;
    char buffer[4096];
    // Ends only on an error, the server's close included, so the request must be one after which
    // the server closes.
    for (;;) {
        const std::size_t n = socket.read_some(net::buffer(buffer), ec);
        if (ec) break;
        answer.append(buffer, n);
    }
    return answer;
}

int status_of(const std::string& answer)
{
    // The prefix takes 9 characters and the code 3, hence the 12.
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return 0;
    return std::stoi(answer.substr(9, 3));
}

frame_head ws_message::head() const
{
    frame_head h;
    // A shorter message, such as a close, gives a head of zeros instead of reading past its end.
    if (payload.size() < 48) return h;
    // In wire order: field i is at byte 4i, so state is read from byte 24. The two doubles from
    // byte 32 on are left out.
    std::uint32_t* fields[] = {&h.magic,        &h.frame,   &h.points, &h.flags,
                               &h.frame_points, &h.dropped, &h.state,  &h.last_frame};
    for (std::size_t i = 0; i < 8; ++i) *fields[i] = get32(payload, 4 * i);
    return h;
}

ws_client::ws_client(std::uint16_t port, const std::string& origin, int receive_buffer) : socket_(io_)
{
    socket_.open(tcp::v4());
    // Set between open and connect, because the receive window is negotiated while connecting.
    if (receive_buffer > 0) socket_.set_option(net::socket_base::receive_buffer_size(receive_buffer));
    socket_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    std::string request = "GET /stream HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    if (!origin.empty()) request += "Origin: " + origin + "\r\n";
    net::write(socket_, net::buffer(request + "\r\n"));
    char buffer[4096];
    boost::system::error_code ec;
    while (answer_.find("\r\n\r\n") == std::string::npos) {
        const std::size_t n = socket_.read_some(net::buffer(buffer), ec);
        if (ec) break;
        answer_.append(buffer, n);
    }
    const std::size_t end = answer_.find("\r\n\r\n");
    if (end != std::string::npos) {
        // One read can bring the first WebSocket frames along with the answer; dropping them would
        // put read() out of step.
        pending_ = answer_.substr(end + 4);
        answer_.resize(end + 4);
    }
    if (!accepted()) {
        // A refusal: its text, to the end.
        answer_ += pending_;
        pending_.clear();
        for (;;) {
            const std::size_t n = socket_.read_some(net::buffer(buffer), ec);
            if (ec) break;
            answer_.append(buffer, n);
        }
    }
}

// Takes pending bytes first: for 10 bytes with 4 pending, it copies 4 and reads 6 from the socket.
// Throws boost::system::system_error if the connection ends before that.
void ws_client::read_exactly(char* into, std::size_t size)
{
    const std::size_t from_pending = std::min(size, pending_.size());
    std::memcpy(into, pending_.data(), from_pending);
    pending_.erase(0, from_pending);
    if (from_pending < size) net::read(socket_, net::buffer(into + from_pending, size - from_pending));
}

ws_message ws_client::read()
{
    ws_message m;
    for (;;) {
        unsigned char h[2];
        read_exactly(reinterpret_cast<char*>(h), 2);
        // The low 7 bits are the length itself up to 125; 126 means that 2 length bytes follow and
        // 127 means 8, high byte first. So 126, 1, 0 stands for 256 bytes.
        std::uint64_t length = h[1] & 0x7f;
        if (length >= 126) {
            unsigned char e[8];
            const std::size_t n = length == 126 ? 2 : 8;
            read_exactly(reinterpret_cast<char*>(e), n);
            length = 0;
            for (std::size_t i = 0; i < n; ++i) length = length << 8 | e[i];
        }
        std::string part(length, '\0');
        read_exactly(part.data(), length);
        const int opcode = h[0] & 0x0f;
        // Skipped only after its payload has been read, since control frames may come between the
        // fragments of a message. No pong is sent.
        if (opcode == 9 || opcode == 10) continue; // ping, pong
        // A continuation has opcode 0, so the message keeps the opcode of its first fragment; the
        // top bit of h[0] marks the last one.
        if (opcode != 0) m.opcode = opcode;
        m.payload += part;
        if (h[0] & 0x80) return m;
    }
}

ws_message ws_client::read_frame()
{
    for (;;) {
        ws_message m = read();
        // A close is returned as well, so callers have to check the opcode before they use the
        // head.
        if (m.opcode == 2 || m.opcode == 8) return m;
    }
}

void ws_client::send_text(const std::string& text)
{
    // A client masks every frame (RFC 6455, 5.3); a fixed key does here.
    const unsigned char key[4] = {0x12, 0x34, 0x56, 0x78};
    std::string frame;
    frame += static_cast<char>(0x81);
    // Seven bits hold a length up to 125, and 126 or 127 would announce a longer length field.
    // "seek 1" gives 0x86.
    frame += static_cast<char>(0x80 | text.size()); // control texts are short
    frame.append(reinterpret_cast<const char*>(key), 4);
    for (std::size_t i = 0; i < text.size(); ++i) frame += static_cast<char>(text[i] ^ key[i % 4]);
    net::write(socket_, net::buffer(frame));
}

void ws_client::close_cleanly()
{
    const unsigned char frame[6] = {0x88, 0x80, 0, 0, 0, 0}; // close, masked, no body, zero key
    boost::system::error_code ec;
    net::write(socket_, net::buffer(frame), ec);
    try {
        // Messages already under way are read and dropped until the close arrives.
        while (read().opcode != 8) {}
    } catch (const boost::system::system_error&) {
        // the server closed first
    }
    close();
}

// Sends no close frame. Errors are ignored, so it can be called when the server has already gone
// or the socket is closed.
void ws_client::close()
{
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

} // namespace view_test
