// The dovy receiver against a bare UDP receive loop, all fed by the project's dovy
// sender over loopback at rising rates until datagrams are lost. Each rate is the
// one before times the square root of 2; at each, every receiver takes the whole
// recording a few times, alternately:
//   - dovy bytes: the dovy connection alone, drained in reads of 64 KiB from
//     dovy://127.0.0.1:PORT?sender=127.0.0.1; a loss shows as missing bytes, a lost
//     end as a failed read after the timeout;
//   - dovy points: every point read through tervox_point3dstream_read from the same
//     URI; a lost datagram shows as missing points (datagrams carry no sequence
//     numbers, so the read itself may go on without a failure);
//   - bare UDP: a socket with the same receive queue takes every datagram and
//     discards it; a loss shows as missing datagrams or a missing end.
// A rate counts as lossless for a receiver when every pass at it lost nothing. The
// stream is long enough to overflow the receive queue when a receiver falls behind.
// It prints the losses at each rate, then each receiver's highest rate without loss,
// the ratio of the dovy connection to bare UDP beside its goal, and the point
// stream's, which the decoding bounds: the rate of the point stream over the file,
// in datagrams, is printed beside it.
//
//   run_dovy_rates [million_points (default 2)] [passes (default 3)] [datagram_size (default 1400)]

#include "connection/dovy_rconnection.h"
#include "datagram_plan.h"
#include "dovy_sender.h"
#include "run_helpers.h"
#include "support/udp_ports.h"

#include <utility> // Boost 1.74's Asio headers use std::exchange without including it.

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace bench_run;
using boost::asio::ip::udp;

// The wait for a datagram; the end datagram, when lost, is noticed after it.
constexpr auto receive_timeout = std::chrono::seconds(1);
constexpr const char* receive_timeout_text = "1";
// The receive queue that the library asks for.
constexpr int receive_queue = 8 * 1024 * 1024;
// Stream bytes a second of the first rate; the datagram rate doubles at each step.
constexpr double first_bytes_per_second = 16e6;
constexpr int rate_steps = 16;
// The dovy connection keeps up with at least this share of what a bare loop takes.
constexpr double goal_of_bare_udp = 0.5;

struct stream_file {
    std::string path;
    std::uint64_t points = 0;
    std::uint64_t datagrams = 0; // the end datagram included
    std::uint64_t bytes = 0; // the preamble included
};

// Sends the file to the port from a thread once a receiver has bound it; gives up
// waiting after a while.
class paced_sender {
public:
    paced_sender(const stream_file& file, std::uint16_t port, std::uint32_t datagram_size, double bytes_per_second)
    {
        options_.stream_file = file.path;
        options_.to_port = port;
        options_.from_address = "127.0.0.1";
        options_.datagram_size = datagram_size;
        options_.rate = bytes_per_second;
        // The clock starts with the first datagram: the sender reads the file before.
        options_.on_sent = [this](std::uint64_t, std::uint64_t) {
            if (datagrams_sent_++ == 0) first_sent_ = std::chrono::steady_clock::now();
        };
        sending_ = std::thread([this, port] {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!tervox_test::udp_port_taken(port) && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            tervox_tools::send_stream(options_);
            datagrams_per_second_ = static_cast<double>(datagrams_sent_ - 1) / seconds_since(first_sent_);
        });
    }
    ~paced_sender()
    {
        if (sending_.joinable()) sending_.join();
    }
    paced_sender(const paced_sender&) = delete;
    paced_sender& operator=(const paced_sender&) = delete;

    // The rate that the sender reached, once it is done.
    double datagrams_per_second()
    {
        sending_.join();
        return datagrams_per_second_;
    }

private:
    tervox_tools::dovy_send_options options_;
    std::thread sending_;
    std::uint64_t datagrams_sent_ = 0;
    std::chrono::steady_clock::time_point first_sent_;
    double datagrams_per_second_ = 0;
};

struct pass_outcome {
    bool lost = false;
    double sent_datagrams_per_second = 0;
};

pass_outcome dovy_pass(const stream_file& file, std::uint32_t datagram_size, double bytes_per_second,
                       point_batch& batch)
{
    const std::uint16_t port = tervox_test::free_udp_port();
    paced_sender sender(file, port, datagram_size, bytes_per_second);
    const stream_pass pass = read_point_stream(
        "dovy://127.0.0.1:" + std::to_string(port) + "?sender=127.0.0.1;timeout=" + receive_timeout_text, batch);
    return {pass.failed || pass.points != file.points, sender.datagrams_per_second()};
}

pass_outcome dovy_bytes_pass(const stream_file& file, std::uint32_t datagram_size, double bytes_per_second,
                             std::vector<char>& buffer)
{
    const std::uint16_t port = tervox_test::free_udp_port();
    paced_sender sender(file, port, datagram_size, bytes_per_second);
    bool lost = false;
    try {
        tessel::dovy_rconnection dovy("dovy://127.0.0.1:" + std::to_string(port) +
                                      "?sender=127.0.0.1;timeout=" + receive_timeout_text);
        dovy.open();
        std::uint64_t bytes = 0;
        while (const std::uint32_t k = dovy.readsome(buffer.data(), static_cast<std::uint32_t>(buffer.size())))
            bytes += k;
        lost = bytes != file.bytes;
    } catch (const std::exception&) {
        lost = true;
    }
    return {lost, sender.datagrams_per_second()};
}

// Receives until the empty datagram that ends the stream, or until a wait times out,
// and counts the datagrams of the sender.
class bare_udp_receiver {
public:
    bare_udp_receiver(boost::asio::io_context& loop, udp::socket& socket) : socket_(socket), timer_(loop) {}

    std::uint64_t run(boost::asio::io_context& loop)
    {
        receive();
        loop.run();
        return datagrams_;
    }

private:
    void receive()
    {
        timer_.expires_after(receive_timeout);
        timer_.async_wait([this](const boost::system::error_code& error) {
            if (!error) socket_.cancel();
        });
        socket_.async_receive_from(boost::asio::buffer(datagram_), sender_,
                                   [this](const boost::system::error_code& error, std::size_t size) {
                                       timer_.cancel();
                                       if (error) return;
                                       datagrams_ += sender_.address().is_loopback();
                                       if (size > 0) receive();
                                   });
    }

    udp::socket& socket_;
    boost::asio::steady_timer timer_;
    std::vector<char> datagram_ = std::vector<char>(65536);
    udp::endpoint sender_;
    std::uint64_t datagrams_ = 0;
};

pass_outcome bare_pass(const stream_file& file, std::uint32_t datagram_size, double bytes_per_second)
{
    boost::asio::io_context loop;
    udp::socket socket(loop, udp::v4());
    socket.set_option(udp::socket::receive_buffer_size(receive_queue));
    const std::uint16_t port = tervox_test::free_udp_port();
    socket.bind(tervox_test::udp_loopback(port));
    paced_sender sender(file, port, datagram_size, bytes_per_second);
    const bool lost = bare_udp_receiver(loop, socket).run(loop) != file.datagrams;
    return {lost, sender.datagrams_per_second()};
}

// A rate asked of the sender, the lowest that it reached in the passes, and the
// passes that lost datagrams.
struct rate_result {
    double asked = 0; // 0: as fast as the sender goes
    double reached = 0;
    int dovy_lost = 0, bytes_lost = 0, bare_lost = 0;

    void add(const pass_outcome& pass, int& lost)
    {
        reached = reached == 0 ? pass.sent_datagrams_per_second : std::min(reached, pass.sent_datagrams_per_second);
        lost += pass.lost;
    }
};

// The highest rate reached before the first one with a loss (the sender's own limit
// can make a higher rate asked reach less); 0 when the first one lost already.
double highest_lossless(const std::vector<rate_result>& results, int rate_result::*lost)
{
    double highest = 0;
    for (const rate_result& r : results) {
        if (r.*lost != 0) break;
        highest = std::max(highest, r.reached);
    }
    return highest;
}

bool lost_at_last(const std::vector<rate_result>& results, int rate_result::*lost)
{
    return !results.empty() && results.back().*lost != 0;
}

void print_highest(const char* name, const std::vector<rate_result>& results, int rate_result::*lost)
{
    const double highest = highest_lossless(results, lost);
    if (highest == 0)
        std::printf("%-12s lost datagrams at every rate\n", name);
    else
        std::printf("%-12s highest rate without loss: %s%.0f datagrams/s\n", name,
                    lost_at_last(results, lost) ? "" : ">= ", highest);
}

} // namespace

int main(int argc, char** argv)
{
    const double million = argc > 1 ? std::atof(argv[1]) : 2.0;
    const int passes = argc > 2 ? std::atoi(argv[2]) : 3;
    const auto datagram_size = static_cast<std::uint32_t>(argc > 3 ? std::atol(argv[3]) : 1400);
    if (million <= 0 || passes <= 0 || datagram_size == 0 || datagram_size > tervox_tools::largest_udp_payload) {
        std::fprintf(stderr, "usage: run_dovy_rates [million_points] [passes] [datagram_size]\n");
        return 2;
    }
    stream_file file{(std::filesystem::temp_directory_path() /
                      ("tervox-bench-dovy-rates-" + std::to_string(std::random_device{}()) + ".qvs"))
                         .string()};
    tervox_sim::simulate_to_file(room_scan(million, 10), file.path);
    point_batch batch(100000);
    const stream_pass file_pass = read_point_stream(file.path, batch);
    file.points = file_pass.points;
    file.bytes = std::filesystem::file_size(file.path);
    const auto stream_bytes = file.bytes - 16; // the preamble is not sent
    file.datagrams = (stream_bytes + datagram_size - 1) / datagram_size + 1;
    std::vector<char> buffer(65536);

    std::printf("%.1f MB of stream, %.2f M points, datagrams of %u bytes, %d passes a rate\n",
                static_cast<double>(stream_bytes) / 1e6, static_cast<double>(file.points) / 1e6, datagram_size, passes);
    std::printf("%12s %12s %9s %11s %11s %11s\n", "asked", "reached", "MB/s", "dovy bytes", "dovy points", "bare UDP");
    std::vector<rate_result> results;
    for (int step = 0; step <= rate_steps; ++step) {
        // The last step sends unpaced.
        rate_result r{step < rate_steps ? first_bytes_per_second / datagram_size * std::pow(2.0, step / 2.0) : 0};
        for (int p = 0; p < passes; ++p) {
            r.add(dovy_bytes_pass(file, datagram_size, r.asked * datagram_size, buffer), r.bytes_lost);
            r.add(dovy_pass(file, datagram_size, r.asked * datagram_size, batch), r.dovy_lost);
            r.add(bare_pass(file, datagram_size, r.asked * datagram_size), r.bare_lost);
        }
        const std::string asked = r.asked > 0 ? std::to_string(static_cast<long>(r.asked)) : "unpaced";
        std::printf("%12s %12.0f %9.1f %9d/%d %9d/%d %9d/%d\n", asked.c_str(), r.reached,
                    r.reached * datagram_size / 1e6, r.bytes_lost, passes, r.dovy_lost, passes, r.bare_lost, passes);
        results.push_back(r);
        if (r.bytes_lost && r.dovy_lost && r.bare_lost) break;
    }
    std::printf("datagrams/s as reached by the sender (the lowest of the passes)\n");
    print_highest("dovy bytes", results, &rate_result::bytes_lost);
    print_highest("dovy points", results, &rate_result::dovy_lost);
    print_highest("bare UDP", results, &rate_result::bare_lost);
    const double bare = highest_lossless(results, &rate_result::bare_lost);
    const double bytes = highest_lossless(results, &rate_result::bytes_lost);
    const double points = highest_lossless(results, &rate_result::dovy_lost);
    // A receiver that never lost is bounded by the sender: its true limit is higher.
    const bool bare_bounded = !lost_at_last(results, &rate_result::bare_lost);
    const auto bound = [&](int rate_result::*lost) {
        const bool bounded = !lost_at_last(results, lost);
        return bounded == bare_bounded ? "" : bounded ? ">= " : "<= ";
    };
    const char* both_bounded = " (both at the sender's limit)";
    if (bare > 0 && bytes > 0)
        std::printf("dovy bytes / bare UDP:  %s%.3f (goal >= %.1f: %s)%s\n", bound(&rate_result::bytes_lost),
                    bytes / bare, goal_of_bare_udp, bytes / bare >= goal_of_bare_udp ? "met" : "NOT met",
                    bare_bounded && !lost_at_last(results, &rate_result::bytes_lost) ? both_bounded : "");
    if (bare > 0 && points > 0)
        std::printf("dovy points / bare UDP: %s%.3f (goal >= %.1f: %s)%s; the point stream reads the file at %.0f "
                    "datagrams/s\n",
                    bound(&rate_result::dovy_lost), points / bare, goal_of_bare_udp,
                    points / bare >= goal_of_bare_udp ? "met" : "NOT met",
                    bare_bounded && !lost_at_last(results, &rate_result::dovy_lost) ? both_bounded : "",
                    static_cast<double>(stream_bytes) / datagram_size / file_pass.seconds);
    std::filesystem::remove(file.path);
    return 0;
}
