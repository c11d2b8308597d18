// dovy datagrams: the input goes over loopback UDP to a receiver that a point
// stream opens, and an empty datagram ends the stream, so that no read waits.
//
// The first input byte's low two bits give how many datagrams (0 to 3) have the
// sizes of the next bytes, 8 bytes per unit (a 0 makes an empty datagram, which
// ends the stream early); the rest of the input follows in datagrams as large as
// UDP allows. The receiver puts the stream preamble in front by itself.

#include "fuzz_support.h"
#include "wire/network_defaults.h"

#include <utility> // Boost 1.74's Asio headers use std::exchange without including it.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <atomic>
#include <chrono>
#include <thread>

using namespace tervox_fuzz;
using boost::asio::ip::udp;

namespace {

constexpr std::size_t largest_datagram = tessel::largest_udp_payload;

std::vector<std::string_view> datagrams_from(input_cursor& input)
{
    const unsigned sized = input.byte() & 3;
    std::vector<std::size_t> sizes;
    for (unsigned i = 0; i < sized; ++i) sizes.push_back(std::size_t{input.byte()} * 8);
    std::vector<std::string_view> datagrams;
    for (const std::size_t n : sizes) datagrams.push_back(input.take(n));
    for (std::string_view part = input.take(largest_datagram); !part.empty(); part = input.take(largest_datagram))
        datagrams.push_back(part);
    return datagrams;
}

udp::endpoint loopback(std::uint16_t port) { return {boost::asio::ip::make_address("127.0.0.1"), port}; }

// A port that was free a moment ago; the receiver binds it next.
std::uint16_t free_port()
{
    boost::asio::io_context loop;
    udp::socket probe(loop, loopback(0));
    return probe.local_endpoint().port();
}

// True once the receiver has bound the port (a bind of our own fails).
bool port_taken(boost::asio::io_context& loop, std::uint16_t port)
{
    udp::socket probe(loop, udp::v4());
    boost::system::error_code error;
    probe.bind(loopback(port), error);
    return error == boost::asio::error::address_in_use;
}

// Sends the datagrams from a thread of its own once the receiver has bound its
// port (the receiver's open already waits for the first datagram), then the empty
// datagram that ends the stream, again now and then until it is stopped, in case
// one was lost. Gives up by itself after a few seconds.
class datagram_sender {
public:
    datagram_sender(std::uint16_t port, const std::vector<std::string_view>& datagrams)
        : thread_([this, port, &datagrams] { send(port, datagrams); })
    {}
    ~datagram_sender()
    {
        stopped_ = true;
        thread_.join();
    }
    datagram_sender(const datagram_sender&) = delete;
    datagram_sender& operator=(const datagram_sender&) = delete;

private:
    void send(std::uint16_t port, const std::vector<std::string_view>& datagrams)
    {
        using namespace std::chrono;
        boost::asio::io_context loop;
        const auto give_up = steady_clock::now() + seconds(5);
        while (!port_taken(loop, port)) {
            if (stopped_ || steady_clock::now() > give_up) return;
            std::this_thread::sleep_for(microseconds(50));
        }
        udp::socket sender(loop, udp::v4());
        boost::system::error_code ignored;
        for (const auto& d : datagrams)
            sender.send_to(boost::asio::buffer(d.data(), d.size()), loopback(port), 0, ignored);
        while (!stopped_ && steady_clock::now() < give_up) {
            sender.send_to(boost::asio::buffer("", 0), loopback(port), 0, ignored);
            for (int i = 0; i < 100 && !stopped_; ++i) std::this_thread::sleep_for(microseconds(200));
        }
    }

    std::atomic<bool> stopped_{false};
    std::thread thread_;
};

// False when the port was taken by another program between the probe and the
// receiver's bind.
bool read_datagrams(const std::vector<std::string_view>& datagrams, std::size_t size)
{
    const std::uint16_t port = free_port();
    const datagram_sender sender(port, datagrams);
    const std::string uri = "dovy://127.0.0.1:" + std::to_string(port);
    const point3dstream_handle stream = open_point_stream(uri, 0);
    if (stream == nullptr) return last_error_message().find("in use") == std::string::npos;
    read_point_stream(stream, size);
    close_point_stream(stream);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    input_cursor input(data, size);
    const auto datagrams = datagrams_from(input);
    constexpr int attempts = 3;
    for (int i = 0; i < attempts && !read_datagrams(datagrams, size); ++i) {}
    return 0;
}
