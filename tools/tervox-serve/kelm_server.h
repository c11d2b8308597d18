#pragma once
// A kelm stream server: serves the bytes of a stream file to every client that
// connects, plainly or in chunks, with acknowledge and continuation tokens, and
// with faults on demand for testing clients.

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace tervox_tools {

struct kelm_server_options {
    static constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();

    std::string stream_file;
    std::string address = "127.0.0.1";
    std::uint16_t port = 0; // 0: a free port chosen by the system
    // "plain" or "chunked"; empty: the encoding that the client asks for.
    std::string encoding;
    std::uint32_t chunk_size = 65536;
    // Stream bytes per second; 0: as fast as the client takes them.
    double rate = 0;
    // Every n-th chunk header (the first included) carries the token; 0: none.
    std::uint32_t acknowledge_every = 0;
    std::uint32_t continuation_every = 0;
    // The status line's "id"; empty: the stream file's name without folder and extension.
    std::string id;

    // Faults. status_word replaces the status word; error_text refuses every
    // request with "ERROR error-text=...".
    std::string status_word;
    std::string error_text;
    // On the first fault_connections connections, after this many stream bytes
    // of the connection: reset it, close it without the "EOF" header, or stop
    // sending and keep it open.
    std::uint64_t reset_after = never;
    std::uint64_t close_after = never;
    std::uint64_t stall_after = never;
    // After this many stream bytes: bytes that are neither stream nor chunk
    // headers (no start word, a line feed every 61 bytes), or empty chunks
    // ("0" headers), without end, until the client closes.
    std::uint64_t garbage_after = never;
    std::uint64_t empty_chunks_after = never;
    std::uint32_t fault_connections = 1;
    // Answer the first unconfirmed_resumes requests that resume a stream as a
    // server that lost the offset would: the status line confirms the token
    // with offset 0, and the stream goes on from the token's own chunk.
    std::uint32_t unconfirmed_resumes = 0;
    // Read the request and answer nothing (on every connection).
    bool mute = false;
    // Send the status line and each chunk header one byte at a time, this far
    // apart (0: at once).
    std::chrono::milliseconds slow_lines{0};
    // Read nothing from a client while its stream is being sent, so that its
    // acknowledgements pile up unread.
    bool ignore_acknowledgements = false;

    // The server stops by itself after serving this many clients (0: no limit)
    // or after this time (0: no limit).
    std::uint32_t max_clients = 0;
    std::chrono::milliseconds time_limit{0};

    // Called on the server's thread after each piece of the stream that a client
    // took: where that client's stream stands in the file, and the file's size.
    std::function<void(std::uint64_t position, std::uint64_t file_size)> on_sent;
};

class kelm_server {
public:
    // Opens the stream file and starts listening; fails with a runtime error
    // naming what went wrong.
    explicit kelm_server(kelm_server_options options);
    ~kelm_server();
    kelm_server(const kelm_server&) = delete;
    kelm_server& operator=(const kelm_server&) = delete;

    std::uint16_t port() const;
    // "address:port" where the server listens.
    std::string where() const;

    // Serves until a limit of the options is reached or stop is called.
    void run();
    // Safe from any thread; run returns soon after.
    void stop();

    // The first recorded_lines lines that clients sent (request and
    // acknowledge lines, without their line feeds), in the order of arrival;
    // safe from any thread. Later lines are only counted, so that memory
    // stays flat however many a client sends.
    static constexpr std::size_t recorded_lines = 1000;
    std::vector<std::string> received_lines() const;
    std::uint64_t lines_received() const;
    std::uint32_t clients_served() const;

    struct state;

private:
    std::shared_ptr<state> state_;
};

} // namespace tervox_tools
