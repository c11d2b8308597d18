#pragma once
// The client of the kelm TCP stream protocol: one request line, one status
// line, then the stream bytes, plain or in chunks with acknowledgements and
// resume tokens.

#include "connection/basic_connection.h"

#include <memory>
#include <string>

namespace tessel {

class kelm_implementation;

class kelm_rconnection : public basic_rconnection {
public:
    // uri: "kelm://host:service/word?key=value;key=value"; host defaults to the
    // IPv4 loopback address, service to default_stream_port. continuation: "token:offset",
    // or empty to start a fresh stream.
    kelm_rconnection(const std::string& uri, const std::string& continuation);
    ~kelm_rconnection() override;

    // Resolves, connects to the first endpoint, sends the request line and
    // reads the status line.
    void open() override;
    void close() override;
    // Hard stop, safe from any thread: a blocked read wakes; later waits fail.
    void abort() override;

    std::uint32_t readsome(char* buffer, std::uint32_t n) override;
    // "token:offset": where a new connection resumes this stream.
    std::string continuation() override;
    // Soft stop, safe from any thread: the stream ends before the next packet
    // start word that arrives.
    void cancel() override;

    const std::string& host() const;
    const std::string& service() const;

private:
    std::unique_ptr<kelm_implementation> implementation_;
};

} // namespace tessel
