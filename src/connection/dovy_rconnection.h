#pragma once
// Receives a stream that an instrument sends as UDP datagrams: the stream
// preamble, then the datagrams' payloads one after another.

#include "connection/basic_connection.h"

#include <memory>
#include <string>

namespace tessel {

class dovy_implementation;

class dovy_rconnection : public basic_rconnection {
public:
    // uri: "dovy://address:port?sender=address"; the local address defaults to
    // the IPv4 any address, the port to "20001". Without "sender", the stream
    // is taken from whoever sends its first datagram; datagrams from any other
    // address are dropped and counted.
    explicit dovy_rconnection(const std::string& uri);
    ~dovy_rconnection() override;

    // Resolves and binds the local address and prepares the datagram buffer.
    void open() override;
    void close() override;
    // Hard stop, safe from any thread: a pending receive fails; later waits fail.
    void abort() override;

    std::uint32_t readsome(char* buffer, std::uint32_t n) override;
    // Soft stop, safe from any thread: the stream ends once the current
    // datagram has been delivered.
    void cancel() override;

    const std::string& host() const;
    const std::string& service() const;
    // Datagrams dropped because another address than the stream's sender sent them.
    std::uint64_t dropped_datagrams() const;
    // The address whose datagrams make the stream: the "sender" parameter, or
    // the sender of the first datagram; empty while none is known.
    std::string accepted_sender() const;
    // The bound port after open (the one the system chose for port 0); 0 before.
    std::uint16_t local_port() const;

private:
    std::unique_ptr<dovy_implementation> implementation_;
};

} // namespace tessel
