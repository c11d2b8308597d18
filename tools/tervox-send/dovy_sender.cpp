/*
 * Sends the bytes of a stream file over UDP from one or two sockets, following a plan made
 * beforehand. send_stream loads the whole file, has plan_datagrams cut it and apply the faults,
 * opens the sockets, then walks the plan in order. For each entry it waits for the pacer, gets the
 * bytes from payload and sends them before going on. The loaded bytes must outlive the loop, since
 * the plan holds only offsets into them.
 */
#include "dovy_sender.h"

#include "datagram_plan.h"
#include "wire/stream_preamble.h"

#include "base/utf8_path.h"

#include <utility> // Boost 1.74's Asio headers use std::exchange without including it.

#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tervox_tools {

namespace {

using boost::asio::ip::udp;

std::vector<char> stream_bytes(const dovy_send_options& options)
{
    std::ifstream in(tessel::utf8_path_or_empty(options.stream_file), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the stream file \"" + options.stream_file + "\"");
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Returns before the preamble check, so with this option a file with other leading bytes is
    // accepted too.
    if (options.keep_preamble) return bytes;
    using tessel::preamble_size;
    // The size is tested first so that memcmp does not read past a short file.
    if (bytes.size() < preamble_size || std::memcmp(bytes.data(), tessel::single_preamble.data(), preamble_size) != 0)
        throw std::runtime_error("\"" + options.stream_file + "\" does not begin with the stream preamble");
    bytes.erase(bytes.begin(), bytes.begin() + preamble_size);
    return bytes;
}

// Takes numeric addresses only, as make_address does no name lookup. The error_code form lets the
// exception quote the text.
boost::asio::ip::address address_of(const std::string& text)
{
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(text, error);
    if (error) throw std::runtime_error("not an IP address: \"" + text + "\"");
    return address;
}

// Paces datagrams so that the stream's bytes go out at the rate asked for.
class pacer {
public:
    explicit pacer(double rate) : rate_(rate), start_(std::chrono::steady_clock::now()) {}
    void wait_before(std::uint64_t bytes_sent) const
    {
        if (rate_ <= 0) return;
        // Due times count from the start, not from the previous send, so a late datagram does not
        // delay those after it. At 1000 bytes per second, the datagram after the first 2048 bytes
        // is due at 2.048 s.
        const std::chrono::duration<double> due(static_cast<double>(bytes_sent) / rate_);
        std::this_thread::sleep_until(start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(due));
    }

private:
    double rate_;
    std::chrono::steady_clock::time_point start_;
};

// The bytes of one planned datagram; junk is complemented into scratch.
boost::asio::const_buffer payload(const std::vector<char>& bytes, const planned_datagram& d, std::vector<char>& scratch)
{
    // The buffer owns nothing: it points into bytes, or into scratch for junk. It must be sent
    // before the next call, which may overwrite scratch.
    if (!d.junk) return boost::asio::buffer(bytes.data() + d.offset, d.size);
    scratch.assign(bytes.begin() + static_cast<std::ptrdiff_t>(d.offset),
                   bytes.begin() + static_cast<std::ptrdiff_t>(d.offset + d.size));
    for (char& c : scratch) c = static_cast<char>(~c);
    return boost::asio::buffer(scratch);
}

udp::socket bound_socket(boost::asio::io_context& loop, const udp::endpoint& destination, const std::string& from)
{
    // The protocol comes from the destination, so an IPv6 target gets an IPv6 socket. A given
    // local address must be of the same family.
    udp::socket socket(loop, destination.protocol());
    // Port 0 lets the system pick a free port.
    if (!from.empty()) socket.bind(udp::endpoint(address_of(from), 0));
    return socket;
}

std::string endpoint_text(const udp::endpoint& endpoint)
{
    std::string text = endpoint.address().to_string();
    // Brackets keep the port apart from the colons of an IPv6 address, as in [::1]:5000.
    if (endpoint.address().is_v6()) text = std::string(1, '[').append(text).append(1, ']');
    return text.append(1, ':').append(std::to_string(endpoint.port()));
}

} // namespace

dovy_send_result send_stream(const dovy_send_options& options)
{
    // Checked here as well as on the command line, before the file is read or a socket opened.
    if (options.datagram_size == 0 || options.datagram_size > largest_udp_payload)
        throw std::runtime_error("the datagram size must be 1 to " + std::to_string(largest_udp_payload));
    const std::vector<char> bytes = stream_bytes(options);
    const udp::endpoint destination(address_of(options.to_address), options.to_port);
    const auto plan = plan_datagrams(bytes.size(), options.datagram_size, options.faults, options.end_datagram);

    boost::asio::io_context loop;
    udp::socket socket = bound_socket(loop, destination, options.from_address);
    std::optional<udp::socket> second;
    dovy_send_result result;
    if (!options.faults.second_sender.empty()) {
        second.emplace(bound_socket(loop, destination, options.faults.second_sender));
        // The port is known only after the bind, so it is read back from the socket.
        result.second_sender = endpoint_text(second->local_endpoint());
    }

    const pacer pace(options.rate);
    std::vector<char> scratch;
    for (const planned_datagram& d : plan) {
        // Given the bytes sent before this datagram, so the first one leaves at once.
        pace.wait_before(result.bytes);
        const auto datagram = payload(bytes, d, scratch);
        socket.send_to(datagram, destination);
        if (second) second->send_to(datagram, destination);
        ++result.datagrams;
        // Counts the first socket only. Duplicates and junk add their size here and so take their
        // share of the rate; an empty datagram adds nothing.
        result.bytes += d.size;
        if (options.on_sent) options.on_sent(result.bytes, bytes.size());
    }
    return result;
}

} // namespace tervox_tools
