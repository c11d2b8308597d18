#pragma once
// Sends a stream file as dovy datagrams: the bytes after its 16-byte preamble,
// cut into datagrams of one size, then an empty datagram that ends the stream;
// optionally with faults, for testing receivers.

#include "dovy_faults.h"
#include "wire/network_defaults.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tervox_tools {

struct dovy_send_options {
    std::string stream_file;
    std::string to_address = "127.0.0.1";
    std::uint16_t to_port = tessel::default_stream_port;
    // The local address to send from; empty: the system's choice.
    std::string from_address;
    std::uint32_t datagram_size = 1024;
    // Stream bytes per second; 0: as fast as the socket takes them.
    double rate = 0;
    // Send the file from its first byte instead of after the preamble.
    bool keep_preamble = false;
    bool end_datagram = true;
    dovy_faults faults;
    // Called after each datagram: the stream bytes sent so far and the stream's size.
    std::function<void(std::uint64_t sent, std::uint64_t size)> on_sent;
};

// What the first socket sent; a second sender sends the same again.
struct dovy_send_result {
    std::uint64_t datagrams = 0; // the empty ones and the junk included
    std::uint64_t bytes = 0;
    // "address:port" of the second sender; empty without one.
    std::string second_sender;
};

// Fails with a runtime error that names the file, the address or the socket error.
dovy_send_result send_stream(const dovy_send_options& options);

} // namespace tervox_tools
