#pragma once
// The viewer's HTTP and WebSocket server: the built-in page on GET, the frames on
// the WebSocket at /stream. It runs on one thread of its own (an Asio io_context);
// the reader hands it frames from its thread and never waits for a client: each
// client has one frame in flight and one waiting, and a newer frame replaces the
// waiting one, which counts as dropped for that client.

#include "stream_reader.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}

namespace tervox_view {

struct server_options {
    std::string bind = "127.0.0.1";
    std::uint16_t port = 0; // 0: the system picks one
    unsigned clients = 4; // viewers at once; the next one is answered 503
    bool exit_at_end = false; // stop once the stream has ended and the last viewer has left
    std::string source_name; // shown on the page
    bool recording = true;
    std::uint32_t budget = 0;
    bool quiet = false; // the source's changes of state not printed, but for failures
};

// Totals since the start, readable from any thread.
struct server_counters {
    std::uint64_t frames_in = 0; // frames the reader handed over
    std::uint64_t frames_sent = 0; // frame messages written to clients
    std::uint64_t bytes_sent = 0;
    std::uint64_t dropped = 0; // frames that clients missed, summed over clients
    unsigned viewers = 0;
};

class view_server : public frame_sink {
public:
    // Listens at once; throws std::runtime_error naming the address when it cannot.
    explicit view_server(const server_options& options);
    ~view_server() override;
    view_server(const view_server&) = delete;
    view_server& operator=(const view_server&) = delete;

    std::uint16_t port() const;
    // The reader whose controls and state the page sees; set before run.
    void attach(stream_reader& reader);
    // Serves on the calling thread until stop(), an interrupt, or (with
    // exit_at_end) the stream's end with no viewer left.
    void run();
    void stop();
    server_counters counters() const;
    // Whether the source's failure has been printed (to standard error).
    bool failure_printed() const;

    void on_frame(std::shared_ptr<const frame_message> frame) override;

    struct impl;

private:
    // The server's objects live as long as a handler of theirs waits: the io_context,
    // destroyed after them at the end, destroys those handlers and with them the rest.
    std::unique_ptr<boost::asio::io_context> io_;
    std::shared_ptr<impl> impl_;
};

} // namespace tervox_view
