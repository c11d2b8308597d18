// The dovy receiver against real UDP sockets on the loopback network.

#include "base/cancelled.h"
#include "connection/create_rconnection.h"
#include "connection/dovy_rconnection.h"
#include "dovy_sender.h"
#include "network_helpers.h"
#include "support/temp_dir.h"
#include "support/under_wine.h"

#include <utility>

#include <boost/asio/ip/udp.hpp>
#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

#include <thread>

using boost::asio::ip::udp;
using tessel::dovy_rconnection;
using tervox_test::failure_of;

namespace {

const std::string preamble("\x10\x00\x00\x00\x00\x00\x00\x0BQuorvant", 16);

// Sends datagrams to a receiver's port from a chosen loopback address.
class udp_sender {
public:
    explicit udp_sender(const std::string& from = "127.0.0.1") : socket_(loop_, udp::v4())
    {
        socket_.bind(udp::endpoint(boost::asio::ip::make_address(from), 0));
    }
    void send(std::uint16_t port, const std::string& payload)
    {
        socket_.send_to(boost::asio::buffer(payload), udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    }

private:
    boost::asio::io_context loop_;
    udp::socket socket_;
};

std::uint32_t read_some(dovy_rconnection& dovy, std::string& into, std::uint32_t n)
{
    into.assign(n, '\0');
    const auto k = dovy.readsome(into.data(), n);
    into.resize(k);
    return k;
}

} // namespace

TEST(DovyReceiver, AddressesOfTheUri)
{
    const dovy_rconnection bare("dovy:");
    EXPECT_EQ(bare.host(), "0.0.0.0");
    EXPECT_EQ(bare.service(), "20001");
    const dovy_rconnection both("dovy://127.0.0.1:30000/ignored?x=1#y");
    EXPECT_EQ(both.host(), "127.0.0.1");
    EXPECT_EQ(both.service(), "30000");
    EXPECT_EQ(both.name.rfind("UNNAMED_", 0), 0u);
    for (const std::string uri : {"dovy://:30000", "dovy://127.0.0.1:"})
        EXPECT_EQ(failure_of([&] { dovy_rconnection{uri}; }), "Invalid address/service syntax.") << uri;
    EXPECT_EQ(failure_of([] { dovy_rconnection{"dovy://127.0.0.1:0?sender=nobody"}; }),
              "dovy_rconnection: invalid sender address \"nobody\"");
    EXPECT_NE(dynamic_cast<dovy_rconnection*>(tessel::create_rconnection("dovy:", "x:1").get()), nullptr);
}

TEST(DovyReceiver, DeliversThePreambleThenOneDatagramPerWindow)
{
    dovy_rconnection dovy("dovy://127.0.0.1:0");
    dovy.open();
    ASSERT_NE(dovy.local_port(), 0);
    std::string got;
    // Nothing was sent yet: the preamble comes from the receiver itself.
    EXPECT_EQ(read_some(dovy, got, 4), 4u);
    EXPECT_EQ(got, preamble.substr(0, 4));
    EXPECT_EQ(read_some(dovy, got, 64), 12u);
    EXPECT_EQ(got, preamble.substr(4));

    udp_sender sender;
    const std::string hundred = tervox_test::pattern_bytes(100);
    const std::string sixty(60, 'x');
    sender.send(dovy.local_port(), hundred);
    sender.send(dovy.local_port(), sixty);
    EXPECT_EQ(read_some(dovy, got, 64), 64u);
    EXPECT_EQ(got, hundred.substr(0, 64));
    EXPECT_EQ(read_some(dovy, got, 64), 36u);
    EXPECT_EQ(got, hundred.substr(64));
    EXPECT_EQ(read_some(dovy, got, 64), 60u);
    EXPECT_EQ(got, sixty);
    EXPECT_EQ(dovy.position, 16u + 160u);
    EXPECT_FALSE(dovy.eof);

    sender.send(dovy.local_port(), "");
    EXPECT_EQ(read_some(dovy, got, 64), 0u);
    EXPECT_TRUE(dovy.eof);
    EXPECT_EQ(dovy.gcount, 0u);
    dovy.close();
}

TEST(DovyReceiver, TakesTheLargestDatagramsWhole)
{
    dovy_rconnection dovy("dovy://127.0.0.1:0");
    dovy.open();
    std::string got;
    read_some(dovy, got, 16);
    udp_sender sender;
    const std::string big = tervox_test::pattern_bytes(65507);
    sender.send(dovy.local_port(), big);
    EXPECT_EQ(read_some(dovy, got, 100000), big.size());
    EXPECT_EQ(got, big);
}

TEST(DovyReceiver, CancelEndsTheStreamAfterTheCurrentDatagram)
{
    dovy_rconnection dovy("dovy://127.0.0.1:0");
    dovy.open();
    std::string got;
    read_some(dovy, got, 16);
    udp_sender sender;
    sender.send(dovy.local_port(), std::string(100, 'a'));
    sender.send(dovy.local_port(), std::string(10, 'b'));
    EXPECT_EQ(read_some(dovy, got, 64), 64u);
    std::thread([&] { dovy.cancel(); }).join();
    EXPECT_EQ(read_some(dovy, got, 64), 36u);
    EXPECT_EQ(read_some(dovy, got, 64), 0u);
    EXPECT_TRUE(dovy.eof);
    EXPECT_EQ(read_some(dovy, got, 64), 0u);
}

TEST(DovyReceiver, AbortWakesABlockedReceive)
{
    dovy_rconnection dovy("dovy://127.0.0.1:0");
    dovy.open();
    std::string got;
    read_some(dovy, got, 16);
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        dovy.abort();
    });
    const std::string text = failure_of([&] { read_some(dovy, got, 64); });
    if (tervox_test::under_wine()) // wine ends a receive pending at close with an error of its own (676)
        EXPECT_EQ(text.rfind("handle_receive_from: ", 0), 0u) << text;
    else
        EXPECT_EQ(text, "handle_receive_from: " + boost::system::error_code(boost::asio::error::operation_aborted).message());
    other.join();
    EXPECT_THROW(read_some(dovy, got, 64), tessel::cancelled);
}

TEST(DovyReceiver, AcceptsOnlyTheFirstSender)
{
#if defined(_WIN32)
    GTEST_SKIP() << "needs a second loopback address (127.0.0.2) to send from";
#endif
    if (tervox_test::under_wine()) GTEST_SKIP() << "wine reports every loopback sender as 127.0.0.1";
    dovy_rconnection dovy("dovy://127.0.0.1:0");
    dovy.open();
    std::string got;
    read_some(dovy, got, 16);
    EXPECT_EQ(dovy.accepted_sender(), "");
    udp_sender first("127.0.0.1");
    udp_sender intruder("127.0.0.2");
    first.send(dovy.local_port(), "one");
    intruder.send(dovy.local_port(), "bad");
    intruder.send(dovy.local_port(), ""); // an empty datagram from elsewhere ends nothing
    first.send(dovy.local_port(), "two");
    first.send(dovy.local_port(), "");
    EXPECT_EQ(tervox_test::read_to_end(dovy, 64), "onetwo");
    EXPECT_EQ(dovy.dropped_datagrams(), 2u);
    EXPECT_EQ(dovy.accepted_sender(), "127.0.0.1");
}

TEST(DovyReceiver, TheSenderParameterNamesTheOneAddress)
{
#if defined(_WIN32)
    GTEST_SKIP() << "needs a second loopback address (127.0.0.2) to send from";
#endif
    if (tervox_test::under_wine()) GTEST_SKIP() << "wine reports every loopback sender as 127.0.0.1";
    dovy_rconnection dovy("dovy://127.0.0.1:0?sender=127.0.0.2");
    dovy.open();
    EXPECT_EQ(dovy.accepted_sender(), "127.0.0.2");
    std::string got;
    read_some(dovy, got, 16);
    udp_sender other("127.0.0.1");
    udp_sender named("127.0.0.2");
    other.send(dovy.local_port(), "no");
    named.send(dovy.local_port(), "yes");
    other.send(dovy.local_port(), "");
    named.send(dovy.local_port(), "");
    EXPECT_EQ(tervox_test::read_to_end(dovy, 64), "yes");
    EXPECT_EQ(dovy.dropped_datagrams(), 2u);
}

TEST(DovyReceiver, APortInUseFailsWithTheSystemText)
{
    dovy_rconnection first("dovy://127.0.0.1:0");
    first.open();
    dovy_rconnection second("dovy://127.0.0.1:" + std::to_string(first.local_port()));
    try {
        second.open();
        FAIL() << "the port is taken";
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), boost::asio::error::address_in_use);
        // The system's text: "Address already in use" on Linux.
        EXPECT_EQ(e.what(), "bind: " + boost::system::error_code(boost::asio::error::address_in_use).message());
    }
}

TEST(DovyReceiver, AFullRateSenderLosesNothing)
{
    tervox_test::temp_dir dir;
    const std::string stream = preamble + tervox_test::pattern_bytes(2000000);
    tervox_test::write_file(dir.file("s.kxt"), stream);
    dovy_rconnection dovy("dovy://127.0.0.1:0");
    dovy.open();
    tervox_tools::dovy_send_options options;
    options.stream_file = dir.file("s.kxt");
    options.to_port = dovy.local_port();
    options.datagram_size = 1400;
    std::thread sending([&] { tervox_tools::send_stream(options); });
    std::string got;
    {
        const tervox_test::abort_unless_done guard(dovy, std::chrono::seconds(5));
        EXPECT_EQ(failure_of([&] { got = tervox_test::read_to_end(dovy, 65536); }), "(no failure)");
    }
    sending.join();
    EXPECT_EQ(got.size(), stream.size());
    EXPECT_TRUE(got == stream);
}
