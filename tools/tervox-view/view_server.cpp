/*
 * Serves the viewer's page over HTTP and sends the newest frames and status texts to its viewers
 * over WebSockets, all from the one thread that calls run(). An http_session answers requests
 * until one for /stream passes its checks and hands the socket to a ws_session. Frames enter
 * through on_frame(), which leaves the newest in a slot and posts hand_over() to the server
 * thread; that offers it to each open session. tick() sends the status and decides when to exit.
 * The slot is under slot_mutex and the counters are atomic, while the sessions and their list
 * belong to the server thread. The reader should be attached before run().
 */
#include "view_server.h"

#include "page_files.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tervox_view {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

// What one client may send: a request head, a control message.
constexpr std::size_t request_limit = 8192;
constexpr std::size_t control_limit = 256;
// How long a request may take to arrive, and a WebSocket to say nothing.
constexpr auto request_timeout = std::chrono::seconds(10);
// Also the time after which a viewer that no longer answers pings is given up.
constexpr auto idle_timeout = std::chrono::seconds(30);
constexpr auto status_period = std::chrono::milliseconds(250);
// What a closing connection may still send, and for how long.
constexpr std::size_t linger_limit = 1 << 20;
constexpr auto linger_timeout = std::chrono::seconds(2);

std::string json_text(const std::string& s)
{
    std::string out = "\"";
    for (const unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The sizes are compared first because std::equal takes b's length on trust. The casts are needed
// because tolower is undefined for negative values.
bool same_text(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path of a request target, percent-decoded; nothing for one that is not a
// plain absolute path (no ".", "..", backslash or NUL among its parts).
std::optional<std::string> clean_path(std::string_view target)
{
    // The query is cut off before decoding, so an encoded question mark (%3f) stays part of the
    // path.
    target = target.substr(0, target.find('?'));
    if (target.empty() || target[0] != '/') return std::nullopt;
    std::string path;
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (target[i] != '%') {
            path += target[i];
            continue;
        }
        // Both digits must be there: in "/%4" the percent is at 1 and the size is 3, so it is
        // refused.
        if (i + 2 >= target.size()) return std::nullopt;
        const int high = hex_digit(target[i + 1]), low = hex_digit(target[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        path += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // The parts are checked after decoding, so that "/a/%2e%2e/b" is seen as "/a/../b" and
    // refused. Empty parts pass; for "/" the single part is empty.
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part(path.data() + start, end - start);
        if (part == "." || part == ".." || part.find('\\') != part.npos || part.find('\0') != part.npos)
            return std::nullopt;
        start = end + 1;
    }
    return path;
}

// make_address does not resolve names, so "localhost" is compared as text; any other name gives an
// error and counts as not loopback.
bool is_loopback_name(const std::string& address)
{
    boost::system::error_code ec;
    const auto a = net::ip::make_address(address, ec);
    return address == "localhost" || (!ec && a.is_loopback());
}

} // namespace

class ws_session;

// Owned jointly by view_server, the sessions and the pending handlers, so that a handler never
// finds it gone. It only refers to the io_context, which must therefore outlive it.
struct view_server::impl : std::enable_shared_from_this<view_server::impl> {
    server_options options;
    net::io_context& io;
    tcp::acceptor acceptor{io};
    net::steady_timer timer{io};
    net::signal_set signals{io, SIGINT, SIGTERM};
    stream_reader* reader = nullptr;
    bool loopback = true;

    // Reader to server: the newest frame, and whether a hand-over is posted.
    std::mutex slot_mutex;
    // Holds at most one frame; slot and posted change together under slot_mutex.
    std::shared_ptr<const frame_message> slot;
    bool posted = false;

    // Server thread only.
    std::vector<std::weak_ptr<ws_session>> sessions;
    // Kept so that a new viewer sees a picture at once, even when the source is paused or has
    // ended.
    std::shared_ptr<const frame_message> latest;
    std::string last_status;
    source_state last_state = source_state::connecting;
    std::string last_message;
    std::atomic<bool> failure_printed{false};
    int status_ticks = 0;
    bool had_viewer = false;

    // Written from the reader's side and the server thread and read by counters() without a lock.
    // Each value is whole, but together they are no snapshot of one moment.
    std::atomic<std::uint64_t> frames_in{0}, frames_sent{0}, bytes_sent{0}, dropped{0};
    // Frames that a newer one replaced before the server thread took them: missed by every viewer.
    std::atomic<std::uint32_t> replaced{0};
    std::atomic<unsigned> viewers{0};

    impl(const server_options& o, net::io_context& context) : options(o), io(context) {}

    void accept();
    void tick();
    void hand_over();
    std::string status_text();
    unsigned live_sessions();
    bool host_allowed(std::string_view host) const;
    void control(std::string_view message);
};

// One WebSocket viewer.
class ws_session : public std::enable_shared_from_this<ws_session> {
public:
    ws_session(tcp::socket socket, std::shared_ptr<view_server::impl> server)
        : ws_(std::move(socket)), server_(std::move(server))
    {}

    void start(http::request<http::string_body> request)
    {
        websocket::stream_base::timeout t{};
        t.handshake_timeout = request_timeout;
        t.idle_timeout = idle_timeout;
        // With pings on, a page that has nothing to say stays connected as long as it answers
        // them; idle_timeout then ends only dead connections.
        t.keep_alive_pings = true;
        ws_.set_option(t);
        // A longer message fails the read, which closes the session.
        ws_.read_message_max(control_limit);
        ws_.auto_fragment(false);
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
    }

    // A newer frame replaces one that waits; the one replaced is dropped.
    void offer(std::shared_ptr<const frame_message> frame)
    {
        // If three frames come during one slow write, the first two are replaced, dropped_ grows
        // by 2 and the third is sent next.
        if (!open_) return;
        if (waiting_) {
            ++dropped_;
            ++server_->dropped;
        }
        waiting_ = std::move(frame);
        write_next();
    }

    // Only the newest status matters, so a waiting text is overwritten and not counted as dropped.
    void offer_text(std::string text)
    {
        if (!open_) return;
        text_waiting_ = std::move(text);
        write_next();
    }

    bool open() const { return open_; }

private:
    void on_accept(beast::error_code ec)
    {
        if (ec) return;
        // Must be set before the offers below, which do nothing on a session that is not open.
        // After a failed handshake no handler holds the session any more, and it goes away
        // uncounted.
        open_ = true;
        // Marks where this viewer came in, so that frames replaced earlier do not count as missed
        // by it.
        replaced_at_join_ = server_->replaced;
        server_->sessions.push_back(weak_from_this());
        server_->had_viewer = true;
        ++server_->viewers;
        // The status starts its write first and the frame waits behind it, so the page knows the
        // state before the first points arrive.
        offer_text(server_->status_text());
        if (server_->latest) offer(server_->latest);
        read();
    }

    // One read is pending at a time, and its handler keeps the session alive. Binary messages are
    // read and ignored.
    void read()
    {
        ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->closed();
            if (self->ws_.got_text())
                self->server_->control(
                    std::string_view(static_cast<const char*>(self->in_.data().data()), self->in_.size()));
            // Only after control() has returned, since its view points into in_. Without this the
            // next message would be appended to the old one.
            self->in_.consume(self->in_.size());
            self->read();
        });
    }

    // A WebSocket stream allows one write at a time, so writing_ guards both kinds and
    // on_written() calls this again for whatever came meanwhile. A waiting text goes before a
    // waiting frame, so frames cannot hold back a change of state.
    void write_next()
    {
        if (writing_ || !open_) return;
        if (text_waiting_) {
            // Moved to a member because the buffer must stay valid until the write completes,
            // while offer_text() may already fill text_waiting_ again.
            text_out_ = std::move(*text_waiting_);
            text_waiting_.reset();
            writing_ = true;
            ws_.text(true);
            ws_.async_write(net::buffer(text_out_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
                self->on_written(ec, false);
            });
            return;
        }
        if (!waiting_) return;
        frame_out_ = std::move(waiting_);
        waiting_.reset();
        frame_head head = frame_out_->head;
        // Adds the frames dropped here to those replaced before any session saw them. With
        // dropped_ 2, replaced 8 now and 5 at the join, the page is told 5.
        head.dropped = dropped_ + (server_->replaced - replaced_at_join_);
        // The state is taken at the time of sending, as the frame may have waited or be an old one
        // given to a new viewer.
        head.state = server_->reader ? server_->reader->status().state : source_state::connected;
        write_frame_head(head, head_.data());
        writing_ = true;
        ws_.binary(true);
        // The body is shared by all viewers and never copied for one; only the 48 bytes of head_
        // belong to this session. Both go out as one message.
        const std::array<net::const_buffer, 2> buffers{net::buffer(head_), net::buffer(frame_out_->body)};
        ws_.async_write(buffers, [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            if (!ec) self->server_->bytes_sent += n;
            self->on_written(ec, true);
        });
    }

    void on_written(beast::error_code ec, bool frame)
    {
        writing_ = false;
        // Frees the points as soon as the last holder of the frame is done with it.
        frame_out_.reset();
        if (ec) return closed();
        if (frame) ++server_->frames_sent;
        write_next();
    }

    // A failed read and a failed write can both lead here; the check of open_ makes the viewer
    // count go down once. Closing the socket ends the operation still pending. The entry in
    // sessions stays until live_sessions() removes it, so no loop over the list is disturbed.
    void closed()
    {
        if (!open_) return;
        open_ = false;
        waiting_.reset();
        text_waiting_.reset();
        --server_->viewers;
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

    websocket::stream<beast::tcp_stream> ws_;
    std::shared_ptr<view_server::impl> server_;
    beast::flat_buffer in_;
    bool open_ = false;
    bool writing_ = false;
    std::shared_ptr<const frame_message> waiting_;
    std::shared_ptr<const frame_message> frame_out_;
    std::optional<std::string> text_waiting_;
    std::string text_out_;
    std::array<unsigned char, frame_head_size> head_{};
    std::uint32_t dropped_ = 0;
    std::uint32_t replaced_at_join_ = 0;
};

// One HTTP connection: requests answered in turn until it closes or turns into a WebSocket.
class http_session : public std::enable_shared_from_this<http_session> {
public:
    http_session(tcp::socket socket, std::shared_ptr<view_server::impl> server)
        : stream_(std::move(socket)), buffer_(request_limit), server_(std::move(server))
    {}

    void start() { read(); }

private:
    void read()
    {
        // A parser serves one message, so each request gets a new one. buffer_ is kept, as it may
        // already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(request_limit);
        parser_->body_limit(request_limit);
        stream_.expires_after(request_timeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec)
    {
        // The client has gone or stayed silent too long, so there is nobody to answer. Other
        // errors mean a request that could not be parsed, and get a 400 before the close.
        if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::eof ||
            ec == net::error::connection_reset || ec == net::error::operation_aborted)
            return close();
        if (ec)
            return answer(http::status::bad_request, "tervox-view: malformed request: " + ec.message() + "\n", false);
        handle(parser_->release());
    }

    void handle(http::request<http::string_body> request)
    {
        keep_alive_ = request.keep_alive();
        head_only_ = request.method() == http::verb::head;
        if (request.method() != http::verb::get && request.method() != http::verb::head)
            return answer(http::status::method_not_allowed, "tervox-view: only GET is served\n", keep_alive_);
        const auto path = clean_path(std::string_view(request.target().data(), request.target().size()));
        if (!path) return answer(http::status::bad_request, "tervox-view: path not allowed\n", false);
        const std::string host(request[http::field::host]);
        if (!server_->host_allowed(host))
            return answer(http::status::forbidden, "tervox-view: this server answers to its loopback address only\n",
                          false);
        if (*path == "/stream") {
            if (!websocket::is_upgrade(request))
                return answer(http::status::upgrade_required, "tervox-view: /stream is a WebSocket\n", false);
            const std::string origin(request[http::field::origin]);
            // A browser names the page's origin when it opens a WebSocket. It must be the plain
            // http origin of the Host just checked, port included; a missing Origin is refused
            // too.
            if (!same_text(origin, "http://" + host))
                return answer(http::status::forbidden,
                              "tervox-view: a WebSocket from another page is refused (Origin " +
                                  (origin.empty() ? std::string("missing") : origin) + ")\n",
                              false);
            if (server_->live_sessions() >= server_->options.clients)
                return answer(http::status::service_unavailable,
                              "tervox-view: already " + std::to_string(server_->options.clients) + " of " +
                                  std::to_string(server_->options.clients) +
                                  " viewers are connected; close one and reload\n",
                              false);
            // Ends the deadline set for reading the request; ws_session sets its own timeouts.
            // Once the socket is released no handler holds this http_session, and it is destroyed.
            stream_.expires_never();
            std::make_shared<ws_session>(stream_.release_socket(), server_)->start(std::move(request));
            return;
        }
        // The text behind substr() lives only until the end of this statement, so the name must
        // not be used after the lookup.
        const page_file* file = find_page_file(*path == "/" ? std::string_view("index.html") : path->substr(1));
        if (!file) return answer(http::status::not_found, "tervox-view: no such page\n", keep_alive_);
        auto response = std::make_shared<http::response<http::string_body>>(http::status::ok, 11);
        response->set(http::field::content_type, std::string(file->content_type));
        // HEAD gets an empty body but the length of the full one, which is why finish() takes the
        // size separately.
        response->body() = head_only_ ? std::string() : std::string(file->content);
        finish(response, keep_alive_, file->content.size());
    }

    void answer(http::status status, std::string text, bool keep_alive)
    {
        auto response = std::make_shared<http::response<http::string_body>>(status, 11);
        response->set(http::field::content_type, "text/plain; charset=utf-8");
        // Taken before the text is moved away.
        const std::size_t size = text.size();
        response->body() = head_only_ ? std::string() : std::move(text);
        finish(response, keep_alive, size);
    }

    // The common end of every HTTP answer. The handler holds the response because async_write only
    // refers to it. After the write the connection either reads the next request or, on an error
    // or without keep-alive, goes to close().
    void finish(const std::shared_ptr<http::response<http::string_body>>& response, bool keep_alive, std::size_t size)
    {
        response->set(http::field::server, "tervox-view");
        response->set(http::field::cache_control, "no-store");
        response->set("X-Content-Type-Options", "nosniff");
        response->set("Content-Security-Policy",
                      "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' "
                      "data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
        response->keep_alive(keep_alive);
        response->content_length(size);
        stream_.expires_after(request_timeout);
        http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
            if (ec || !response->keep_alive()) return self->close();
            self->read();
        });
    }

    // Ends the answer, then reads and drops what the client still sends (a refused
    // body), for a while and up to a bound, so that the close does not reset the
    // connection before the client has read the answer.
    void close()
    {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        // Set once for the whole of drain() and not renewed by each read, so a client that keeps
        // sending slowly is still cut off after linger_timeout.
        stream_.expires_after(linger_timeout);
        drain();
    }

    void drain()
    {
        stream_.async_read_some(net::buffer(drain_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            self->drained_ += n;
            if (ec || self->drained_ > linger_limit) return self->stream_.close();
            self->drain();
        });
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::shared_ptr<view_server::impl> server_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool keep_alive_ = false;
    bool head_only_ = false;
    std::array<char, 4096> drain_{};
    std::size_t drained_ = 0;
};

// Each accept starts the next one. An error on a single connection does not end the chain; only a
// cancelled or closed acceptor does. The new http_session is kept alive by its own handlers.
void view_server::impl::accept()
{
    acceptor.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || !self->acceptor.is_open()) return;
        if (!ec) std::make_shared<http_session>(std::move(socket), self)->start();
        self->accept();
    });
}

// Counts the open viewers and, on the way, erases the entries of closed or destroyed ones. It
// changes sessions, so it must not be called inside a loop over them.
unsigned view_server::impl::live_sessions()
{
    std::erase_if(sessions, [](const std::weak_ptr<ws_session>& s) {
        const auto p = s.lock();
        return !p || !p->open();
    });
    return static_cast<unsigned>(sessions.size());
}

// The port is required: with the server on 8080, "localhost:8080" passes and "localhost" alone
// does not. It is read from the acceptor, so it is right even when the system chose it. A server
// bound to another address accepts any Host.
bool view_server::impl::host_allowed(std::string_view host) const
{
    if (!loopback) return true;
    const std::string port = ":" + std::to_string(acceptor.local_endpoint().port());
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"})
        if (same_text(host, name + port)) return true;
    return false;
}

// Without a reader the fields keep the defaults of source_status. tick() compares the whole text,
// so a field added here that changes often makes it send more often.
std::string view_server::impl::status_text()
{
    source_status s;
    if (reader) s = reader->status();
    std::string text =
        "{\"type\":\"status\",\"state\":\"" + std::string(state_name(s.state)) +
        "\",\"message\":" + json_text(s.message) + ",\"rate\":" + std::to_string(s.points_per_second) +
        ",\"paused\":" + (s.paused ? "true" : "false") + ",\"recording\":" + (options.recording ? "true" : "false") +
        ",\"source\":" + json_text(options.source_name) + ",\"budget\":" + std::to_string(options.budget) +
        ",\"frame\":" + std::to_string(s.frame) + ",\"jobs\":[";
    for (std::size_t i = 0; i < s.job_names.size(); ++i) text += (i ? "," : "") + json_text(s.job_names[i]);
    text += "]}";
    return text;
}

void view_server::impl::control(std::string_view message)
{
    if (!reader) return;
    if (message == "pause")
        reader->pause(true);
    else if (message == "play")
        reader->pause(false);
    else if (message == "step")
        reader->step();
    else if (message.rfind("seek ", 0) == 0) {
        std::uint32_t frame = 0;
        for (const char c : message.substr(5)) {
            // The check comes before the multiplication: from at most 100000000 the next step
            // gives at most 1000000009, which fits 32 bits. Anything but a digit drops the
            // message, and "seek " without digits asks for frame 0.
            if (c < '0' || c > '9' || frame > 100000000) return;
            frame = frame * 10 + static_cast<std::uint32_t>(c - '0');
        }
        reader->seek(frame);
    }
    // Anything else is ignored: the page sends only these.
}

void view_server::impl::hand_over()
{
    std::shared_ptr<const frame_message> frame;
    {
        std::lock_guard lock(slot_mutex);
        frame = std::move(slot);
        slot.reset();
        // Cleared under the same lock that empties the slot. A frame stored afterwards posts a new
        // hand-over, so none is left lying there.
        posted = false;
    }
    if (!frame) return;
    // A viewer that comes later gets the newest whole frame rather than the rest of a
    // frame that the stream's end cut short.
    if (!(frame->head.flags & frame_unfinished) || !latest || (latest->head.flags & frame_unfinished)) latest = frame;
    live_sessions();
    // Viewers already connected get the frame even if it is unfinished and was not kept as latest.
    for (const auto& s : sessions)
        if (const auto p = s.lock()) p->offer(frame);
}

void view_server::impl::tick()
{
    if (reader) {
        // The source's changes of state on standard error, as the page shows them.
        const source_status s = reader->status();
        if (s.state != last_state || s.message != last_message) {
            const bool failed = s.state == source_state::failed;
            // A failure is printed even when quiet is set.
            if ((failed || !options.quiet) && s.state != source_state::connected) {
                std::fprintf(stderr, "tervox-view: %s: %s%s%s\n", options.source_name.c_str(), state_name(s.state),
                             failed ? ": " : "", failed ? s.message.c_str() : "");
                std::fflush(stderr);
            }
            if (failed) failure_printed = true;
            last_state = s.state;
            last_message = s.message;
        }
    }
    const std::string status = status_text();
    // The state at once when it changes, and the rate once a second.
    if (status != last_status || ++status_ticks >= 4) {
        status_ticks = 0;
        last_status = status;
        live_sessions();
        for (const auto& s : sessions)
            if (const auto p = s.lock()) p->offer_text(status);
    }
    // had_viewer keeps the server from exiting before the first page has opened. A finished source
    // alone is not enough: the last viewer must have left as well.
    if (options.exit_at_end && had_viewer && reader && reader->finished() && live_sessions() == 0) {
        io.stop();
        return;
    }
    timer.expires_after(status_period);
    timer.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec) self->tick();
    });
}

// The context is created first because impl refers to it. From open to listen each step runs only
// if the one before succeeded, so ec still holds the first error when it is thrown.
view_server::view_server(const server_options& options)
    : io_(std::make_unique<net::io_context>(1)), impl_(std::make_shared<impl>(options, *io_))
{
    boost::system::error_code ec;
    const auto address = net::ip::make_address(options.bind == "localhost" ? "127.0.0.1" : options.bind, ec);
    if (ec) throw std::runtime_error("tervox-view: " + options.bind + " is not an address to listen on");
    impl_->loopback = is_loopback_name(options.bind);
    const tcp::endpoint endpoint(address, options.port);
    auto& a = impl_->acceptor;
    a.open(endpoint.protocol(), ec);
#if !defined(_WIN32)
    // A port that a previous run left in TIME_WAIT can be taken again at once; on
    // Windows the same option would let two servers share the port, so it is left off.
    if (!ec) a.set_option(net::socket_base::reuse_address(true), ec);
#endif
    if (!ec) a.bind(endpoint, ec);
    if (!ec) a.listen(net::socket_base::max_listen_connections, ec);
    if (ec)
        throw std::runtime_error("tervox-view: cannot listen on " + options.bind + ":" + std::to_string(options.port) +
                                 ": " + ec.message());
}

// Handlers still queued may hold the last references to impl and the sessions. Destroying the
// context destroys them, so it comes last.
view_server::~view_server()
{
    stop();
    impl_.reset();
    io_.reset();
}

std::uint16_t view_server::port() const { return impl_->acceptor.local_endpoint().port(); }

// Only the pointer is stored, without a lock: the reader must stay alive while the server runs.
void view_server::attach(stream_reader& reader) { impl_->reader = &reader; }

// The first accept and tick give the context work; without any, io.run() would return at once. It
// blocks until a signal, stop() or the exit in tick(), and returns immediately if stop() came
// before it.
void view_server::run()
{
    impl_->accept();
    impl_->tick();
    impl_->signals.async_wait([this](beast::error_code ec, int) {
        if (!ec) impl_->io.stop();
    });
    impl_->io.run();
}

void view_server::stop() { impl_->io.stop(); }

bool view_server::failure_printed() const { return impl_->failure_printed; }

server_counters view_server::counters() const
{
    server_counters c;
    c.frames_in = impl_->frames_in;
    c.frames_sent = impl_->frames_sent;
    c.bytes_sent = impl_->bytes_sent;
    c.dropped = impl_->dropped;
    c.viewers = impl_->viewers;
    return c;
}

// At most one hand-over is queued however fast frames come. If frames 7, 8 and 9 arrive before the
// server thread runs, it finds only 9; replaced grows by 2 and dropped by 2 for each viewer.
void view_server::on_frame(std::shared_ptr<const frame_message> frame)
{
    ++impl_->frames_in;
    std::lock_guard lock(impl_->slot_mutex);
    if (impl_->slot) {
        ++impl_->replaced;
        impl_->dropped += impl_->viewers;
    }
    impl_->slot = std::move(frame);
    if (impl_->posted) return;
    impl_->posted = true;
    net::post(impl_->io, [self = impl_] { self->hand_over(); });
}

} // namespace tervox_view
