#include "dovy_sender.h"

#include <utility> // Boost 1.74's Asio headers use std::exchange without including it.

#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tervox_tools {

namespace {

using boost::asio::ip::udp;

constexpr unsigned char stream_preamble[16] = {0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B,
                                               'Q',  'u',  'o',  'r',  'v',  'a',  'n',  't'};
constexpr std::uint32_t largest_udp_payload = 65507;

std::vector<char> stream_bytes(const dovy_send_options& options)
{
    std::ifstream in(options.stream_file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the stream file \"" + options.stream_file + "\"");
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (options.keep_preamble) return bytes;
    if (bytes.size() < sizeof stream_preamble || std::memcmp(bytes.data(), stream_preamble, sizeof stream_preamble) != 0)
        throw std::runtime_error("\"" + options.stream_file + "\" does not begin with the stream preamble");
    bytes.erase(bytes.begin(), bytes.begin() + sizeof stream_preamble);
    return bytes;
}

boost::asio::ip::address address_of(const std::string& text)
{
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(text, error);
    if (error) throw std::runtime_error("not an IP address: \"" + text + "\"");
    return address;
}

} // namespace

dovy_send_result send_stream(const dovy_send_options& options)
{
    if (options.datagram_size == 0 || options.datagram_size > largest_udp_payload)
        throw std::runtime_error("the datagram size must be 1 to " + std::to_string(largest_udp_payload));
    const std::vector<char> bytes = stream_bytes(options);
    const udp::endpoint destination(address_of(options.to_address), options.to_port);

    boost::asio::io_context loop;
    udp::socket socket(loop, destination.protocol());
    if (!options.from_address.empty()) socket.bind(udp::endpoint(address_of(options.from_address), 0));

    dovy_send_result result;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < bytes.size(); at += options.datagram_size) {
        const std::size_t size = std::min<std::size_t>(options.datagram_size, bytes.size() - at);
        if (options.rate > 0) {
            const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(static_cast<double>(at) / options.rate));
            std::this_thread::sleep_until(due);
        }
        socket.send_to(boost::asio::buffer(bytes.data() + at, size), destination);
        ++result.datagrams;
        result.bytes += size;
    }
    if (options.end_datagram) {
        socket.send_to(boost::asio::buffer(bytes.data(), 0), destination);
        ++result.datagrams;
    }
    return result;
}

} // namespace tervox_tools
