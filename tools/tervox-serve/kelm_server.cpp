/*
 * Serves one file's bytes to each client that connects over TCP, with the network work done as
 * asynchronous steps on a single io_context. The state accepts sockets, makes a session for each
 * and keeps it in a list until it ends. A session reads a request line, answers with a status or
 * error line, then goes round send_next, send_buffers and pace until the end of the file or a
 * planned fault. A socket never has two writes in flight: the next one starts from the handler of
 * the one before. Other threads get in only through a posted request, a mutex or an atomic, so one
 * thread should run the loop.
 */
#include "kelm_server.h"

#include "connection/kelm_line.h"
#include "connection/kelm_protocol.h"

#include "base/utf8_path.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <atomic>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <functional>
#include <istream>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace tervox_tools {

namespace {

using boost::asio::ip::tcp;
using tessel::parameter_map;

// A request or acknowledge line longer than this is not one: the client is cut off.
constexpr std::size_t longest_client_line = 65536;

enum class fault_kind { none, reset, close, stall, garbage, empty_chunks };

// The default position is the largest 64-bit number, which a connection's byte count does not
// reach in practice, so an untouched plan means no fault.
struct fault_plan {
    fault_kind kind = fault_kind::none;
    std::uint64_t at = kelm_server_options::never;
};

// Picks the one fault a connection gets: the one with the smallest byte count. Connections are
// numbered from 0, so fault_connections = 1 covers number 0 alone.
fault_plan plan_for(const kelm_server_options& options, std::uint32_t connection)
{
    fault_plan plan;
    if (connection >= options.fault_connections) return plan;
    const std::array<fault_plan, 5> faults{{{fault_kind::reset, options.reset_after},
                                            {fault_kind::close, options.close_after},
                                            {fault_kind::stall, options.stall_after},
                                            {fault_kind::garbage, options.garbage_after},
                                            {fault_kind::empty_chunks, options.empty_chunks_after}}};
    // The comparison is strict, so on equal counts the earlier entry of the array wins: reset and
    // stall both at 1000 give a reset.
    for (const auto& fault : faults)
        if (fault.at < plan.at) plan = fault;
    return plan;
}

// Accepts digits only, and the whole text must be used up: "", "-1", "12x" and numbers beyond 64
// bits fail. After a failure value may still have been changed ("12x" leaves 12), so look at the
// result first.
bool parse_decimal(std::string_view text, std::uint64_t& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() && !text.empty();
}

// Continuation tokens name the stream position of their chunk: "c<position>".
std::string token_for(std::uint64_t position) { return "c" + std::to_string(position); }

// The reverse of token_for: "c65536" gives 65536, while "c" alone or "65536" is refused.
bool position_of(std::string_view token, std::uint64_t& position)
{
    return token.size() > 1 && token.front() == 'c' && parse_decimal(token.substr(1), position);
}

// Bytes that are no stream and no chunk header: no digit, no start word, a
// line feed every 61 bytes, so that a client reads them as lines it refuses.
std::vector<char> garbage_bytes()
{
    std::vector<char> bytes(65536);
    // Index 60, 121 and so on get the line feed; the rest run from 0x80 to 0xE0, all outside
    // ASCII, so no digit or letter can turn up by chance.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = i % 61 == 60 ? '\n' : static_cast<char>(0x80 + i % 97);
    return bytes;
}

// Declared early because the two types need each other: the state lists sessions, and a session
// works on its state.
class session;

} // namespace

// Everything the loop's handlers share. The lines and their count are guarded by lines_mutex and
// served is atomic; the other members have no lock and rely on the handlers running on one thread.
struct kelm_server::state {
    explicit state(kelm_server_options o) : options(std::move(o)) {}

    void accept_next();
    void finished(const std::shared_ptr<session>& which);
    void stop_now();
    void record(std::string line)
    {
        const std::lock_guard<std::mutex> lock(lines_mutex);
        // A full list drops the line but the count below still rises: after 1500 lines, 1000 are
        // kept and lines_received is 1500.
        if (lines.size() < kelm_server::recorded_lines) lines.push_back(std::move(line));
        ++lines_received;
    }

    kelm_server_options options;
    std::uint64_t file_size = 0;
    std::string id;
    std::uint16_t port = 0;
    std::string where;
    // Stands before the acceptor, the timer and the sessions, so that it is destroyed after them;
    // they all need a living io_context.
    boost::asio::io_context loop;
    tcp::acceptor acceptor{loop};
    boost::asio::steady_timer limit_timer{loop};
    std::list<std::shared_ptr<session>> sessions;
    // Counts accepted connections and gives each its number; served counts ended ones, so the two
    // differ while clients are connected.
    std::uint32_t connections = 0;
    std::uint32_t resumes = 0;
    bool stopping = false;
    std::atomic<std::uint32_t> served{0};
    mutable std::mutex lines_mutex;
    std::vector<std::string> lines;
    std::uint64_t lines_received = 0;
};

namespace {

// One client: request line, status line, then the stream from the requested
// position, while acknowledge lines are read alongside.
class session : public std::enable_shared_from_this<session> {
public:
    // The streambuf's size limit is what enforces longest_client_line: once it is full without a
    // line feed, async_read_until reports an error and the session ends.
    session(kelm_server::state& server, tcp::socket socket, std::uint32_t number)
        : server_(server), socket_(std::move(socket)), pace_(server.loop), incoming_(longest_client_line),
          fault_(plan_for(server.options, number))
    {}

    void start()
    {
        // The handler's shared pointer keeps the session alive while the read is pending; the
        // other asynchronous steps below do the same.
        boost::asio::async_read_until(socket_, incoming_, '\n',
                                      [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                                          if (error) return self->end();
                                          self->on_request();
                                      });
    }

    // Ends the session at once; the server forgets it.
    void end()
    {
        // A failed read, a failed write and stop_now can each get here for the same session. The
        // flag lets only the first through, so the client is counted once; handlers that complete
        // later see it and do nothing.
        if (ended_) return;
        ended_ = true;
        boost::system::error_code ignored;
        pace_.cancel();
        socket_.close(ignored);
        server_.finished(shared_from_this());
    }

private:
    // Call only after async_read_until has succeeded. Bytes behind the line feed stay in
    // incoming_, where the next read finds them first, so lines that arrive together are not lost.
    std::string take_line()
    {
        std::istream in(&incoming_);
        std::string line;
        std::getline(in, line);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }

    // Settles the answer in a fixed order: mute beats error_text, which beats the checks of word,
    // encoding and continuation. The line is recorded before all of these, so refused and
    // unanswered requests show up in received_lines too.
    void on_request()
    {
        const std::string line = take_line();
        server_.record(line);
        parameter_map request;
        const std::string word = tessel::parse_line(line, request);
        const auto& options = server_.options;

        if (options.mute) return read_acknowledgements();
        if (!options.error_text.empty()) return refuse(options.error_text);
        // A status word from the options also skips the check of the request word, so any request
        // is then answered with a stream.
        std::string status_word = options.status_word;
        if (status_word.empty()) {
            if (!tessel::kelm::is_stream_word(word)) return refuse("Unknown request word: " + word);
            status_word = word;
        }
        // The option beats the client's wish, and chunked is the fallback when neither names an
        // encoding. The check below covers both sources.
        std::string encoding =
            options.encoding.empty() ? tessel::kelm::value_of(request, "encoding") : options.encoding;
        if (encoding.empty()) encoding = tessel::kelm::chunked_encoding;
        if (encoding != tessel::kelm::chunked_encoding && encoding != tessel::kelm::plain_encoding)
            return refuse("Unknown encoding: " + encoding);
        chunked_ = encoding == tessel::kelm::chunked_encoding;

        std::optional<tessel::kelm::continuation_point> resumed;
        if (const auto token = request.find("continuation-token"); token != request.end()) {
            std::uint64_t origin = 0;
            std::uint64_t offset = 0;
            const std::string offset_text = tessel::kelm::value_of(request, "continuation-offset");
            // Comparing offset with what is left after origin avoids a sum that could overflow.
            // With a file of 100000 bytes, "c65536" and offset 1000 resume at 66536, but offset
            // 40000 is refused because only 34464 bytes follow. Landing exactly on the file's end
            // is allowed.
            if (!position_of(token->second, origin) || !parse_decimal(offset_text, offset) ||
                origin > server_.file_size || offset > server_.file_size - origin)
                return refuse("Unknown continuation: " + token->second + ":" + offset_text);
            // The counter runs over all connections and only moves for continuations that passed
            // the checks. Zeroing offset here changes both the start position and the offset in
            // the status line, so the two agree.
            if (server_.resumes++ < options.unconfirmed_resumes) offset = 0;
            position_ = origin + offset;
            resumed = tessel::kelm::continuation_point{token->second, offset};
        }

        // Each session opens the file for itself and so has its own read position. A failed open
        // is not tested here: the first read in send_next then comes up short and ends the
        // session.
        file_.open(tessel::utf8_path_or_empty(options.stream_file), std::ios::binary);
        file_.seekg(static_cast<std::streamoff>(position_));
        data_.resize(options.chunk_size);
        // The callback can hold a plain this, because the write and timer handlers that call it
        // hold a shared pointer to the session.
        write_line(tessel::kelm::status_line(status_word, encoding, server_.id, resumed ? &*resumed : nullptr), [this] {
            // The clock for the data rate starts once the status line is out, so time spent on
            // slow lines before it is not made up by a burst.
            start_ = std::chrono::steady_clock::now();
            if (server_.options.ignore_acknowledgements) {
                // A small queue fills soon: the client meets the backpressure early.
                boost::system::error_code ignored;
                socket_.set_option(boost::asio::socket_base::receive_buffer_size(4096), ignored);
            } else {
                read_acknowledgements();
            }
            send_next();
        });
    }

    // Writes a status line or chunk header, at once or byte by byte as the
    // options say, then goes on with next; a failed write ends the session.
    void write_line(std::string line, std::function<void()> next)
    {
        // The pending write points into line_, so it must stay unchanged until next is called.
        line_ = std::move(line);
        written_ = 0;
        write_rest_of_line(std::move(next));
    }

    void write_rest_of_line(std::function<void()> next)
    {
        const bool slowly = server_.options.slow_lines.count() > 0;
        const std::size_t piece = slowly ? 1 : line_.size() - written_;
        boost::asio::async_write(socket_, boost::asio::buffer(line_.data() + written_, piece),
                                 [self = shared_from_this(), piece,
                                  next = std::move(next)](const boost::system::error_code& error, std::size_t) mutable {
                                     if (self->ended_) return;
                                     if (error) return self->end();
                                     self->written_ += piece;
                                     // Tested before the timer is set, so no wait follows the last
                                     // byte: a line of 5 bytes at 10 ms takes 4 waits, about 40
                                     // ms.
                                     if (self->written_ == self->line_.size()) return next();
                                     self->pace_.expires_after(self->server_.options.slow_lines);
                                     self->pace_.async_wait(
                                         [self, next = std::move(next)](const boost::system::error_code& e) mutable {
                                             if (!e && !self->ended_) self->write_rest_of_line(std::move(next));
                                         });
                                 });
    }

    // Sends the error line, then closes the sending side but keeps reading, so the session lasts
    // until the client closes its end.
    void refuse(const std::string& text)
    {
        line_ = tessel::kelm::error_line(text);
        boost::asio::async_write(socket_, boost::asio::buffer(line_),
                                 [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                                     if (self->ended_) return;
                                     if (error) return self->end();
                                     self->read_acknowledgements();
                                     self->hang_up();
                                 });
    }

    void read_acknowledgements()
    {
        // Starts itself again after each line, so one read stays pending. Its failure is how the
        // server learns that the client has gone, also after hang_up, when nothing is written any
        // more.
        boost::asio::async_read_until(socket_, incoming_, '\n',
                                      [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                                          if (self->ended_) return;
                                          // The client closed (or broke) the connection.
                                          if (error) return self->end();
                                          self->server_.record(self->take_line());
                                          self->read_acknowledgements();
                                      });
    }

    // Sends one piece, or ends the stream. The flags are tested first because cancelling a timer
    // does not recall a handler that is already queued.
    void send_next()
    {
        if (ended_ || hung_up_) return;
        // Comes before the test for the file's end, so a fault at exactly the last byte still
        // wins: with 1000 bytes and close_after 1000 the client gets all the data but no end line.
        if (sent_ >= fault_.at) return apply_fault();
        if (position_ >= server_.file_size) return finish_stream();

        const auto& options = server_.options;
        // With chunks of 65536, a fault at 100000 and a long enough file, the second header
        // announces 65536 but only 34464 bytes follow; sent_ is then 100000 and the next call
        // applies the fault.
        const std::uint64_t chunk = std::min<std::uint64_t>(options.chunk_size, server_.file_size - position_);
        // A fault may cut into a chunk that its header announced whole.
        const std::uint64_t piece = std::min(chunk, fault_.at - sent_);
        file_.read(data_.data(), static_cast<std::streamsize>(piece));
        if (static_cast<std::uint64_t>(file_.gcount()) != piece) return end(); // the file shrank

        // In plain encoding the line stays empty, so the first of the two buffers adds nothing and
        // only file data goes out.
        line_.clear();
        if (chunked_) {
            std::optional<std::string> acknowledge_token;
            std::optional<std::string> continuation_token;
            // The index starts at 0 on each connection, so a value of 3 marks chunks 0, 3 and 6,
            // and a resumed stream counts from "a0" again. The continuation token below names a
            // place in the file instead and stays valid across connections.
            if (options.acknowledge_every != 0 && chunk_index_ % options.acknowledge_every == 0)
                acknowledge_token = "a" + std::to_string(chunk_index_);
            if (options.continuation_every != 0 && chunk_index_ % options.continuation_every == 0)
                continuation_token = token_for(position_);
            line_ = tessel::kelm::chunk_header_line(chunk, acknowledge_token, continuation_token);
            // The piece already waits in data_, which nothing touches until the header is out and
            // send_data runs.
            if (options.slow_lines.count() > 0) return write_line(line_, [this, piece] { send_data(piece); });
        }
        const std::array<boost::asio::const_buffer, 2> buffers{boost::asio::buffer(line_),
                                                               boost::asio::buffer(data_.data(), piece)};
        send_buffers(buffers, piece);
    }

    void send_data(std::uint64_t piece)
    {
        line_.clear();
        const std::array<boost::asio::const_buffer, 2> buffers{boost::asio::buffer(line_),
                                                               boost::asio::buffer(data_.data(), piece)};
        send_buffers(buffers, piece);
    }

    // The buffers only point into line_ and data_, so both must stay as they are until the handler
    // runs. The counters move there, after success, so a failed write is neither counted nor
    // reported to on_sent.
    void send_buffers(const std::array<boost::asio::const_buffer, 2>& buffers, std::uint64_t piece)
    {
        boost::asio::async_write(
            socket_, buffers, [self = shared_from_this(), piece](const boost::system::error_code& error, std::size_t) {
                if (self->ended_) return;
                if (error) return self->end();
                self->position_ += piece;
                self->sent_ += piece;
                ++self->chunk_index_;
                if (self->server_.options.on_sent)
                    self->server_.options.on_sent(self->position_, self->server_.file_size);
                self->pace();
            });
    }

    // Holds the data rate: the next piece waits until the bytes sent are due.
    void pace()
    {
        const double rate = server_.options.rate;
        if (rate <= 0) return send_next();
        // Measured from the start of the stream, not from the last piece, so a delay is caught up
        // later. At a rate of 100000, 65536 bytes sent make the next piece due 0.655 s after
        // start_.
        const auto due = start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(static_cast<double>(sent_) / rate));
        if (due <= std::chrono::steady_clock::now()) return send_next();
        pace_.expires_at(due);
        pace_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
            if (!error) self->send_next();
        });
    }

    void finish_stream()
    {
        // The acknowledgements left unread are drained now, to see the client
        // close, through a queue large enough to drain them soon.
        if (server_.options.ignore_acknowledgements) {
            boost::system::error_code ignored;
            socket_.set_option(boost::asio::socket_base::receive_buffer_size(1 << 20), ignored);
            read_acknowledgements();
        }
        // A plain stream has no end line; closing the sending side is what tells the client that
        // it is complete.
        if (!chunked_) return hang_up();
        line_ = tessel::kelm::end_line();
        boost::asio::async_write(socket_, boost::asio::buffer(line_),
                                 [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                                     if (self->ended_) return;
                                     if (error) return self->end();
                                     self->hang_up();
                                 });
    }

    // Called between pieces, with no write pending. Closing here differs from finish_stream in
    // that a chunked client gets no end line.
    void apply_fault()
    {
        switch (fault_.kind) {
        case fault_kind::reset: {
            // A zero linger time makes the close send a reset.
            boost::system::error_code ignored;
            socket_.set_option(boost::asio::socket_base::linger(true, 0), ignored);
            return end();
        }
        case fault_kind::close:
            return hang_up();
        case fault_kind::garbage:
            // Kept in a member because send_endless writes from it again and again. These bytes
            // touch neither position_ nor sent_, so they are not paced and on_sent does not see
            // them.
            endless_ = garbage_bytes();
            return send_endless();
        case fault_kind::empty_chunks:
            endless_.clear();
            // 8192 empty chunks make 16384 bytes, so that one write carries many of them.
            for (int i = 0; i < 8192; ++i) endless_.insert(endless_.end(), {'0', '\n'});
            return send_endless();
        case fault_kind::stall:
        case fault_kind::none:
            return; // keep the connection open, send nothing more
        }
    }

    // The same bytes again and again, until the client closes (the write fails).
    void send_endless()
    {
        boost::asio::async_write(socket_, boost::asio::buffer(endless_),
                                 [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                                     if (self->ended_) return;
                                     if (error) return self->end();
                                     self->send_endless();
                                 });
    }

    // Ends the sending side; the session ends when the client closes, so that
    // no unread acknowledgement turns the close into a reset.
    void hang_up()
    {
        hung_up_ = true;
        boost::system::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
    }

    // A plain reference is enough: the state owns the loop, and the session's handlers run only
    // from that loop.
    kelm_server::state& server_;
    tcp::socket socket_;
    // Serves both the slow lines and the data rate. The two never wait at once, as a header is
    // finished before its data is sent and paced.
    boost::asio::steady_timer pace_;
    boost::asio::streambuf incoming_;
    const fault_plan fault_;
    std::ifstream file_;
    std::vector<char> data_;
    std::vector<char> endless_;
    std::string line_;
    std::size_t written_ = 0;
    bool chunked_ = true;
    bool ended_ = false;
    bool hung_up_ = false;
    // The place in the file, while sent_ counts this connection's bytes only. After a resume at
    // 66536 they start as 66536 and 0; faults and the data rate go by sent_.
    std::uint64_t position_ = 0;
    std::uint64_t sent_ = 0;
    std::uint64_t chunk_index_ = 0;
    std::chrono::steady_clock::time_point start_;
};

} // namespace

void kelm_server::state::accept_next()
{
    acceptor.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
        // Closing the acceptor completes the pending accept with an error. Without this test the
        // next line would go on accepting on a closed acceptor.
        if (stopping) return;
        if (error) return accept_next();
        auto client = std::make_shared<session>(*this, std::move(socket), connections++);
        sessions.push_back(client);
        client->start();
        // With a client limit, the acceptor closes as soon as the last allowed client is in, while
        // the sessions already open carry on.
        if (options.max_clients == 0 || connections < options.max_clients) {
            accept_next();
        } else {
            boost::system::error_code ignored;
            acceptor.close(ignored);
        }
    });
}

// Called once by each session as it ends, for whatever reason, so refused and broken connections
// count as served too. The caller's shared pointer keeps the session alive when the list drops it.
void kelm_server::state::finished(const std::shared_ptr<session>& which)
{
    sessions.remove(which);
    ++served;
    if (options.max_clients != 0 && served >= options.max_clients && sessions.empty()) stop_now();
}

// Leaves the loop without pending work, which is what lets run return. Ending the sessions leads
// back here through finished, and the flag stops that second round.
void kelm_server::state::stop_now()
{
    if (stopping) return;
    stopping = true;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    limit_timer.cancel();
    // A copy, because end removes the session from the list while this loop walks over it.
    const auto open_sessions = sessions;
    for (const auto& client : open_sessions) client->end();
}

kelm_server::kelm_server(kelm_server_options options) : state_(std::make_shared<state>(std::move(options)))
{
    auto& s = *state_;
    // A chunk size of 0 would send empty pieces without ever moving forward in the file.
    if (s.options.chunk_size == 0) throw std::runtime_error("kelm_server: the chunk size must be at least 1");
    std::error_code error;
    // Measured once: bytes added to the file later are not served, and a session whose read comes
    // up short ends.
    const auto size = std::filesystem::file_size(tessel::utf8_path_or_empty(s.options.stream_file), error);
    if (error || std::filesystem::is_directory(tessel::utf8_path_or_empty(s.options.stream_file)))
        throw std::runtime_error("kelm_server: cannot read the stream file \"" + s.options.stream_file + "\"");
    s.file_size = size;
    // The stem drops the folder and the last extension: "clips/show.bin" becomes "show".
    s.id = s.options.id.empty() ? tessel::utf8_text(tessel::utf8_path_or_empty(s.options.stream_file).stem())
                                : s.options.id;

    boost::system::error_code address_error;
    const auto address = boost::asio::ip::make_address(s.options.address, address_error);
    if (address_error) throw std::runtime_error("kelm_server: not an IP address: \"" + s.options.address + "\"");
    const tcp::endpoint local(address, s.options.port);
    s.acceptor.open(local.protocol());
    s.acceptor.set_option(tcp::acceptor::reuse_address(true));
    s.acceptor.bind(local);
    s.acceptor.listen();

    // Asked after bind, because port 0 in the options becomes a real number only then. The
    // brackets below keep an IPv6 address apart from the port, as in "[::1]:20001".
    const auto bound = s.acceptor.local_endpoint();
    s.port = bound.port();
    const std::string text = bound.address().to_string();
    s.where = (bound.address().is_v6() ? "[" + text + "]" : text) + ":" + std::to_string(s.port);
}

kelm_server::~kelm_server() = default;

std::uint16_t kelm_server::port() const { return state_->port; }

std::string kelm_server::where() const { return state_->where; }

// Blocks until the loop has nothing left to do. The acceptor listens since the constructor, so
// clients may connect earlier and wait in the queue until this call.
void kelm_server::run()
{
    auto& s = *state_;
    if (s.options.time_limit.count() > 0) {
        s.limit_timer.expires_after(s.options.time_limit);
        s.limit_timer.async_wait([&s](const boost::system::error_code& error) {
            if (!error) s.stop_now();
        });
    }
    s.accept_next();
    s.loop.run();
}

void kelm_server::stop()
{
    // A plain pointer: the request lives in the state's own loop, so a shared
    // one would keep the state alive when the loop has already ended.
    boost::asio::post(state_->loop, [s = state_.get()] { s->stop_now(); });
}

// Hands out a copy made under the lock, so the caller can go through it while the loop records
// more lines.
std::vector<std::string> kelm_server::received_lines() const
{
    const std::lock_guard<std::mutex> lock(state_->lines_mutex);
    return state_->lines;
}

std::uint64_t kelm_server::lines_received() const
{
    const std::lock_guard<std::mutex> lock(state_->lines_mutex);
    return state_->lines_received;
}

std::uint32_t kelm_server::clients_served() const { return state_->served; }

} // namespace tervox_tools
