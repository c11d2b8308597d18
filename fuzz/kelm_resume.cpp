// The kelm client through breaks and resumes that the input scripts. A loopback
// server serves a fixed stream in chunks that carry resume tokens ("c" and the
// chunk's stream position) and answers each connection as the input says: a
// confirmed resume, one at the token's own chunk (offset 0) or with another
// token, a close before or inside its status line, a refusal; then the stream
// from where it resumes, ended by "EOF", a reset, a close or a line that is no
// chunk header.
//
// Unlike the other targets this one reads through the connection class, so that
// its bytes can be held to the stream: they are always the stream's first bytes,
// none repeated and none foreign; the stream ends whole unless a read failed; a
// failure names something and is short; the read after a failure ends; and no
// wait runs into the timeout, since the server never holds back what it means
// to send.
//
// Input: byte 0 sizes the stream (64 to 4096 bytes); then 4 bytes for each
// connection (at most 8): the status line's answer (0 to 5: confirmed, offset 0,
// another token, closed before it, closed inside it, refused), how the connection
// ends (bits 0-1: "EOF", reset, close, a line that is no header) and which chunks
// carry tokens (bits 2-3: every n-th, none for 0), the chunk size (4 bytes a
// unit), the stream bytes sent before the end (16 a unit). The bytes after that
// size the reads.

#include "connection/kelm_line.h"
#include "connection/kelm_rconnection.h"
#include "fuzz_support.h"

#include <utility> // Boost 1.74's Asio headers use std::exchange without including it.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <charconv>
#include <chrono>
#include <thread>

using namespace tervox_fuzz;
using boost::asio::ip::tcp;

namespace {

constexpr std::size_t most_connections = 8;
constexpr std::size_t most_reads = 10000;

enum class answer { confirm, offset_zero, other_token, close_before_status, close_inside_status, refuse, count };
enum class ending { end_word, reset, close, no_header, count };

struct connection_script {
    answer status = answer::confirm;
    ending end = ending::end_word;
    // Every token_every-th chunk carries a token; 0: none does.
    std::size_t token_every = 1;
    std::size_t chunk = 1;
    // Stream bytes sent before the end (unless the stream is over first).
    std::size_t cut = 0;
};

// Words 0, 1, 2, ... little-endian: every position holds bytes of its own, so
// that a byte repeated or taken from another place shows.
std::string stream_of(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i / 4) >> (8 * (i % 4)) & 0xFF);
    return bytes;
}

std::vector<connection_script> scripts_from(input_cursor& input, std::size_t count)
{
    std::vector<connection_script> scripts;
    for (std::size_t k = 0; k < count; ++k) {
        const std::string_view b = input.take(4);
        if (b.size() < 4) break;
        const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(b[i]); };
        connection_script s;
        s.status = static_cast<answer>(byte(0) % static_cast<unsigned>(answer::count));
        s.end = static_cast<ending>(byte(1) % static_cast<unsigned>(ending::count));
        s.token_every = (byte(1) >> 2) % 4;
        s.chunk = 1 + byte(2) * 4;
        s.cut = std::size_t{byte(3)} * 16;
        scripts.push_back(s);
    }
    return scripts;
}

bool number_of(std::string_view text, std::size_t& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() && !text.empty();
}

// Plays the scripts against the connections one after another; a connection
// beyond them is closed at once. Everything stops by itself: after the client
// is done, or after ten seconds.
class script_server {
public:
    script_server(std::string stream, std::vector<connection_script> scripts)
        : acceptor_(loop_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)),
          port_(acceptor_.local_endpoint().port()), stream_(std::move(stream)), scripts_(std::move(scripts))
    {
        thread_ = std::thread([this] {
            accept();
            loop_.run_for(std::chrono::seconds(10));
            stop();
        });
    }
    ~script_server()
    {
        boost::asio::post(loop_, [this] { stop(); });
        thread_.join();
    }
    script_server(const script_server&) = delete;
    script_server& operator=(const script_server&) = delete;

    std::uint16_t port() const { return port_; }

private:
    void accept()
    {
        acceptor_.async_accept(socket_, [this](const boost::system::error_code& error) {
            if (error) return;
            if (connection_ >= scripts_.size()) return close_and_accept();
            boost::asio::async_read_until(
                socket_, incoming_, '\n', [this](const boost::system::error_code& e, std::size_t n) {
                    if (e) return close_and_accept();
                    const std::string line(static_cast<const char*>(incoming_.data().data()), n);
                    incoming_.consume(incoming_.size());
                    answer_request(line, scripts_[connection_++]);
                });
        });
    }

    void answer_request(const std::string& line, const connection_script& s)
    {
        tessel::parameter_map request;
        tessel::parse_line(line, request);
        std::size_t origin = 0, offset = 0;
        const auto token = request.find("continuation-token");
        const bool resumed = token != request.end();
        if (resumed &&
            (token->second.size() < 2 || token->second[0] != 'c' || !number_of(token->second.substr(1), origin) ||
             !number_of(request["continuation-offset"], offset) || origin + offset > stream_.size()))
            return send_and_end("ERROR error-text=unknown continuation\n", ending::close);

        std::string status = "CURRENT encoding=chunked; id=fuzz";
        std::size_t from = origin + offset;
        if (resumed) {
            switch (s.status) {
            case answer::offset_zero: // resumes at the token's chunk: bytes the client has had
                from = origin;
                status += "; continuation-token=" + token->second + "; continuation-offset=0";
                break;
            case answer::other_token:
                status += "; continuation-token=c999999; continuation-offset=" + std::to_string(offset);
                break;
            default:
                status += "; continuation-token=" + token->second + "; continuation-offset=" + std::to_string(offset);
            }
        }
        switch (s.status) {
        case answer::close_before_status:
            return send_and_end("", ending::close);
        case answer::close_inside_status:
            return send_and_end(status.substr(0, status.size() / 2), ending::close);
        case answer::refuse:
            return send_and_end("ERROR error-text=not now\n", ending::close);
        default:
            break;
        }
        std::string reply = status + "\n";
        std::size_t sent = 0;
        for (std::size_t at = from, k = 0; at < stream_.size(); at += s.chunk, ++k) {
            const std::size_t size = std::min(s.chunk, stream_.size() - at);
            if (s.end != ending::end_word && sent + size > s.cut) {
                // The header of the chunk the end falls into goes out with what there is of it.
                if (s.end == ending::no_header) return send_and_end(reply + "\x80no header\n", ending::close);
                reply += std::to_string(size) + "\n" + stream_.substr(at, s.cut - sent);
                return send_and_end(reply, s.end);
            }
            reply += std::to_string(size);
            if (s.token_every != 0 && k % s.token_every == 0) reply += "; continuation-token=c" + std::to_string(at);
            reply += "\n" + stream_.substr(at, size);
            sent += size;
        }
        send_and_end(reply + "EOF\n", ending::end_word);
    }

    void send_and_end(std::string bytes, ending end)
    {
        reply_ = std::move(bytes);
        boost::asio::async_write(socket_, boost::asio::buffer(reply_),
                                 [this, end](const boost::system::error_code& error, std::size_t) {
                                     if (error) return close_and_accept();
                                     if (end == ending::reset) {
                                         boost::system::error_code ignored;
                                         socket_.set_option(boost::asio::socket_base::linger(true, 0), ignored);
                                         return close_and_accept();
                                     }
                                     boost::system::error_code ignored;
                                     socket_.shutdown(tcp::socket::shutdown_send, ignored);
                                     drain();
                                 });
    }

    // The client's acknowledgements are read until it closes, so that the
    // server's own close never turns into a reset.
    void drain()
    {
        socket_.async_read_some(boost::asio::buffer(sink_),
                                [this](const boost::system::error_code& error, std::size_t) {
                                    if (!error) return drain();
                                    close_and_accept();
                                });
    }

    void close_and_accept()
    {
        boost::system::error_code ignored;
        socket_.close(ignored);
        accept();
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
    std::string stream_;
    std::vector<connection_script> scripts_;
    std::size_t connection_ = 0;
    std::string reply_;
    char sink_[512];
    std::thread thread_;
};

void check_failure(const std::string& message)
{
    require(!message.empty(), "a failure has a message");
    require(message.size() < 2000, "a failure's message is short");
    require(message.find("timed out") == std::string::npos, "no wait runs into the timeout");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    input_cursor input(data, size);
    const std::string stream = stream_of(64 * (1 + input.byte() % 64));
    const script_server server(stream, scripts_from(input, most_connections));
    const std::string_view read_sizes = input.rest();

    tessel::kelm_rconnection kelm(
        "kelm://127.0.0.1:" + std::to_string(server.port()) + "/current?retries=3;retry-pause=0.001;timeout=5", "");
    std::string delivered;
    std::string failure;
    bool ended = false;
    try {
        kelm.open();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    std::vector<char> buffer(4096);
    for (std::size_t i = 0; failure.empty() && !ended && i < most_reads; ++i) {
        const auto n =
            read_sizes.empty() ? 1000u : 1 + static_cast<std::uint8_t>(read_sizes[i % read_sizes.size()]) * 16u;
        try {
            const std::uint32_t got = kelm.readsome(buffer.data(), n);
            require(got <= n, "a read gives at most the bytes asked for");
            delivered.append(buffer.data(), got);
            ended = got == 0;
        } catch (const std::exception& e) {
            failure = e.what();
        }
        require(delivered.size() <= stream.size() && stream.compare(0, delivered.size(), delivered) == 0,
                "the bytes delivered are the stream's first bytes");
    }
    if (!failure.empty()) {
        check_failure(failure);
        std::uint32_t got = 1;
        try {
            got = kelm.readsome(buffer.data(), 100);
        } catch (const std::exception&) {
            require(false, "the read after a failure does not fail");
        }
        require(got == 0, "the read after a failure ends the stream");
    } else {
        require(ended, "the stream ends");
        require(delivered == stream, "a stream that ends without a failure arrives whole");
    }
    return 0;
}
