#pragma once
// Receives a stream that an instrument sends as UDP datagrams: the stream
// preamble, then the datagrams' payloads one after another.

#include "connection/basic_connection.h"

#include <memory>
#include <string>

namespace tessel {

class dovy_implementation;
struct uri_parameter_set;

// The parameters that a dovy URI takes; any other key is refused.
const uri_parameter_set& dovy_uri_parameters();

class dovy_rconnection : public basic_rconnection {
public:
    // uri: "dovy://address:port?sender=address:port;timeout=seconds"; the local
    // address defaults to the IPv4 any address, the port to default_stream_port.
    // A sender is an address and a port. Without "sender", the stream is taken
    // from whoever sends its first datagram; "sender=address" takes it from the
    // first datagram of that address. Datagrams from any other address or port
    // are dropped and counted.
    // "timeout" bounds each wait for a datagram of the stream, the first one
    // included, in seconds ("5", "0.5"); a wait that ends without one fails with
    // a message that names the local address and port. Without it a wait is
    // unbounded. A key that dovy_uri_parameters does not declare fails, so that
    // a misspelt "timeout" is not an unbounded wait. Nothing can cancel the first wait, which a stream handle's open
    // makes before the caller holds the handle: only the timeout bounds it.
    explicit dovy_rconnection(const std::string& uri);
    ~dovy_rconnection() override;

    // Resolves and binds the local address and prepares the datagram buffer.
    void open() override;
    void close() override;
    // Hard stop, safe from any thread: a pending receive fails; later waits fail.
    void abort() override;

    std::uint32_t readsome(char* buffer, std::uint32_t n) override;
    // Soft stop, safe from any thread: the stream ends once the current
    // datagram has been delivered; a wait for the next one ends at once.
    void cancel() override;

    const std::string& host() const;
    const std::string& service() const;
    // Datagrams dropped because another sender than the stream's sent them.
    std::uint64_t dropped_datagrams() const;
    // The sender whose datagrams make the stream, "address:port": the "sender"
    // parameter, completed or made by the first datagram; only the address while
    // the parameter gave no port and no datagram came; empty while none is known.
    std::string accepted_sender() const;
    // The bound port after open (the one the system chose for port 0); 0 before.
    std::uint16_t local_port() const;

private:
    std::unique_ptr<dovy_implementation> implementation_;
};

} // namespace tessel
