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

#include <atomic>
#include <chrono>
#include <thread>

using boost::asio::ip::udp;
using tessel::dovy_rconnection;
using tervox_test::failure_of;

namespace {

// The explicit length 16 (8 bytes and the 8 of the name) keeps the zero bytes: built from a plain
// C string, the constant would end after its first byte. The escape \x0B stops before the Q
// because Q is no hex digit.
const std::string preamble("\x10\x00\x00\x00\x00\x00\x00\x0BQuorvant", 16);

// Sends datagrams to a receiver's port from a chosen loopback address.
class udp_sender {
public:
    // Binds to port 0, so the system picks a free port. Binding in the constructor, not at the
    // first send, lets where() name the port before anything was sent.
    explicit udp_sender(const std::string& from = "127.0.0.1") : socket_(loop_, udp::v4())
    {
        socket_.bind(udp::endpoint(boost::asio::ip::make_address(from), 0));
    }
    void send(std::uint16_t port, const std::string& payload)
    {
        socket_.send_to(boost::asio::buffer(payload), udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    }
    // "address:port" of the sending socket.
    std::string where() const
    {
        // The result has the form that accepted_sender() returns for an IPv4 sender, so tests
        // compare the two as text and also put it into a URI as the sender parameter.
        const auto local = socket_.local_endpoint();
        return local.address().to_string() + ":" + std::to_string(local.port());
    }

private:
    // Declared before socket_, which is constructed with it and must be destroyed first.
    boost::asio::io_context loop_;
    udp::socket socket_;
};

// Makes a single readsome call for up to n bytes and cuts the buffer to the count that came. The
// result may be less than n, because a read stops at the end of a datagram; 0 means that the
// stream ended.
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
    // The path and the fragment are ignored; the query's keys are declared ones or refused.
    const dovy_rconnection both("dovy://127.0.0.1:30000/ignored#y");
    EXPECT_EQ(both.host(), "127.0.0.1");
    EXPECT_EQ(both.service(), "30000");
    EXPECT_EQ(both.name.rfind("UNNAMED_", 0), 0u);
    // Once the slashes are there, an address with an empty host or an empty port is refused, with
    // no fallback to the defaults of the bare form.
    for (const std::string uri : {"dovy://:30000", "dovy://127.0.0.1:"})
        EXPECT_EQ(failure_of([&] { dovy_rconnection{uri}; }), "Invalid address/service syntax.") << uri;
    EXPECT_EQ(failure_of([] { dovy_rconnection{"dovy://127.0.0.1:0?sender=nobody"}; }),
              "dovy_rconnection: invalid sender \"nobody\"");
    EXPECT_EQ(failure_of([] { dovy_rconnection{"dovy://127.0.0.1:30000/ignored?x=1#y"}; }),
              "dovy_rconnection: unknown URI parameter \"x\" (known: sender, timeout)");
    // The cast gives null if the factory picked another connection type for the scheme. It is
    // checked within the same expression, while the returned owner still keeps the object alive.
    EXPECT_NE(dynamic_cast<dovy_rconnection*>(tessel::create_rconnection("dovy:", "x:1").get()), nullptr);
}

TEST(DovyReceiver, DeliversThePreambleThenOneDatagramPerWindow)
{
    dovy_rconnection dovy("dovy://127.0.0.1:0");
    dovy.open();
    // Port 0 in the URI lets the system choose, so the tests can't collide on a fixed port. The
    // real number is known only after open(), which is why senders take it from local_port().
    ASSERT_NE(dovy.local_port(), 0);
    std::string got;
    // Nothing was sent yet: the preamble comes from the receiver itself.
    EXPECT_EQ(read_some(dovy, got, 4), 4u);
    EXPECT_EQ(got, preamble.substr(0, 4));
    // Of the 16 preamble bytes 4 are gone, so a request for 64 gets the other 12: the preamble is
    // a window of its own and isn't filled up with datagram bytes.
    EXPECT_EQ(read_some(dovy, got, 64), 12u);
    EXPECT_EQ(got, preamble.substr(4));

    udp_sender sender;
    const std::string hundred = tervox_test::pattern_bytes(100);
    const std::string sixty(60, 'x');
    sender.send(dovy.local_port(), hundred);
    sender.send(dovy.local_port(), sixty);
    // Both datagrams were sent before this read. The 100 bytes come as 64 and 36, and the second
    // read stops at 36 although the next 60 bytes would partly fit: a read never joins two
    // datagrams.
    EXPECT_EQ(read_some(dovy, got, 64), 64u);
    EXPECT_EQ(got, hundred.substr(0, 64));
    EXPECT_EQ(read_some(dovy, got, 64), 36u);
    EXPECT_EQ(got, hundred.substr(64));
    EXPECT_EQ(read_some(dovy, got, 64), 60u);
    EXPECT_EQ(got, sixty);
    // The position counts the preamble too: 16 + 100 + 60 = 176.
    EXPECT_EQ(dovy.position, 16u + 160u);
    EXPECT_FALSE(dovy.eof);

    // An empty datagram is the end mark of the stream: the read returns 0 and sets eof, which was
    // still false after the last data.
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
    // 65507 is the largest UDP payload over IPv4: 65535 less 20 bytes of IP header and 8 of UDP
    // header. The read asks for more than that, so a short count would mean that the receiver cut
    // the datagram.
    const std::string big = tervox_test::pattern_bytes(65507);
    sender.send(dovy.local_port(), big);
    EXPECT_EQ(read_some(dovy, got, 100000), big.size());
    EXPECT_EQ(got, big);
}

// A cancel lets the datagram being read finish: after 64 of its 100 bytes the remaining 36 still
// come. The second datagram, though already sent, is not delivered, and later reads keep returning
// 0.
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
    // The thread is joined at once, so the cancel comes from another thread yet is complete before
    // the next read. The result doesn't depend on timing.
    std::thread([&] { dovy.cancel(); }).join();
    EXPECT_EQ(read_some(dovy, got, 64), 36u);
    EXPECT_EQ(read_some(dovy, got, 64), 0u);
    EXPECT_TRUE(dovy.eof);
    EXPECT_EQ(read_some(dovy, got, 64), 0u);
}

// Unlike a cancel, an abort makes the pending read throw, and reads after it throw
// tessel::cancelled instead of returning 0.
TEST(DovyReceiver, AbortWakesABlockedReceive)
{
    dovy_rconnection dovy("dovy://127.0.0.1:0");
    dovy.open();
    std::string got;
    // The preamble has to be consumed first, since a read that can still serve it returns at once
    // and would not block.
    read_some(dovy, got, 16);
    std::thread other([&] {
        // Gives the main thread time to get into its receive, so that the abort meets a pending
        // read and not one that is yet to start.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        dovy.abort();
    });
    const std::string text = failure_of([&] { read_some(dovy, got, 64); });
    if (tervox_test::under_wine()) // wine ends a receive pending at close with an error of its own (676)
        EXPECT_EQ(text.rfind("handle_receive_from: ", 0), 0u) << text;
    else
        EXPECT_EQ(text,
                  "handle_receive_from: " + boost::system::error_code(boost::asio::error::operation_aborted).message());
    other.join();
    EXPECT_THROW(read_some(dovy, got, 64), tessel::cancelled);
}

// Without a sender parameter the source of the first datagram becomes the accepted one, so "one"
// has to be sent before the intruder's datagrams. Those two, "bad" and the empty one, are counted
// as dropped.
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
    EXPECT_EQ(dovy.accepted_sender(), first.where());
}

// Two programs on one host send from two ports of the same address.
TEST(DovyReceiver, ASenderIsAnAddressAndAPort)
{
    dovy_rconnection dovy("dovy://127.0.0.1:0");
    dovy.open();
    std::string got;
    read_some(dovy, got, 16);
    udp_sender first;
    udp_sender other_port;
    first.send(dovy.local_port(), "one");
    // Same address as the first sender but another port chosen by the system. If only addresses
    // were compared, "bad" would get into the stream and the empty datagram would end it before
    // "two".
    other_port.send(dovy.local_port(), "bad");
    other_port.send(dovy.local_port(), "");
    first.send(dovy.local_port(), "two");
    first.send(dovy.local_port(), "");
    {
        const tervox_test::abort_unless_done guard(dovy, std::chrono::seconds(5));
        EXPECT_EQ(tervox_test::read_to_end(dovy, 64), "onetwo");
    }
    EXPECT_EQ(dovy.dropped_datagrams(), 2u);
    EXPECT_EQ(dovy.accepted_sender(), first.where());
}

TEST(DovyReceiver, TheSenderParameterMayNameThePortToo)
{
    // Created before the receiver, because its port goes into the URI.
    udp_sender named;
    udp_sender other_port;
    dovy_rconnection dovy("dovy://127.0.0.1:0?sender=" + named.where());
    dovy.open();
    EXPECT_EQ(dovy.accepted_sender(), named.where());
    std::string got;
    read_some(dovy, got, 16);
    // The other port sends first on purpose: with a named sender, being first gains nothing, and
    // accepted_sender() is already set before any datagram.
    other_port.send(dovy.local_port(), "no");
    named.send(dovy.local_port(), "yes");
    other_port.send(dovy.local_port(), "");
    named.send(dovy.local_port(), "");
    {
        const tervox_test::abort_unless_done guard(dovy, std::chrono::seconds(5));
        EXPECT_EQ(tervox_test::read_to_end(dovy, 64), "yes");
    }
    EXPECT_EQ(dovy.dropped_datagrams(), 2u);
}

// An IPv6 address needs brackets only when a port follows: "::1" and "[::1]:7" pass, "[::1]" alone
// does not. A sender's port must be from 1 to 65535, so 0 and 65536 are refused, and so is a host
// name, as the sender must be a numeric address.
TEST(DovyReceiver, SenderParametersAndTheirMistakes)
{
    const struct {
        std::string sender;
        std::string known; // accepted_sender() before any datagram
    } good[] = {
        {"127.0.0.2", "127.0.0.2"}, {"127.0.0.2:5000", "127.0.0.2:5000"}, {"::1", "::1"},
        {"[::1]:7", "[::1]:7"},     {"::ffff:127.0.0.3", "127.0.0.3"}, // an IPv4 sender as an IPv6 socket sees it
    };
    for (const auto& c : good)
        EXPECT_EQ(dovy_rconnection("dovy://127.0.0.1:0?sender=" + c.sender).accepted_sender(), c.known) << c.sender;
    for (const std::string bad : {"nobody", "127.0.0.2:", "127.0.0.2:0", "127.0.0.2:65536", "127.0.0.2:x",
                                  "1.2.3.4.5:6", "[::1]", "[::1]5", "host:5", ":5"})
        EXPECT_EQ(failure_of([&] { dovy_rconnection{"dovy://127.0.0.1:0?sender=" + bad}; }),
                  "dovy_rconnection: invalid sender \"" + bad + "\"")
            << bad;
}

// A sender given without a port is matched by address alone, whatever port the system gave its
// socket; accepted_sender() shows just the address.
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

TEST(DovyReceiver, OpenFailuresNameTheStepTheSystemTextAndTheAddress)
{
    // Stays open to the end of the test and so holds the port that the second receiver tries to
    // bind.
    dovy_rconnection first("dovy://127.0.0.1:0");
    first.open();
    const std::string port = std::to_string(first.local_port());
    dovy_rconnection second("dovy://127.0.0.1:" + port);
    try {
        second.open();
        FAIL() << "the port is taken";
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), boost::asio::error::address_in_use);
        // The system's text ("Address already in use" on Linux); where wine's
        // message table has none, the library's own.
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("bind: ", 0), 0u) << text;
        EXPECT_EQ(text.find("Unknown error"), std::string::npos) << text;
#if !defined(_WIN32)
        EXPECT_EQ(text.rfind("bind: " + e.code().message() + " (", 0), 0u) << text;
#endif
        EXPECT_NE(text.find(" (dovy_rconnection on 127.0.0.1:" + port + ")"), std::string::npos) << text;
    }
    // A host that is no name, long: quoted escaped and cut short.
    dovy_rconnection unknown("dovy://" + std::string(100000, 'h') + ".invalid:5000");
    const std::string text = failure_of([&] { unknown.open(); });
    EXPECT_EQ(text.rfind("handle_resolve: ", 0), 0u) << text;
    EXPECT_NE(text.find(" (dovy_rconnection on " + std::string(200, 'h') + "... (100008 bytes):5000)"),
              std::string::npos)
        << text;
}

TEST(DovyReceiver, AFullRateSenderLosesNothing)
{
    tervox_test::temp_dir dir;
    // The receiver supplies the preamble itself, so what is read equals this file only if the
    // preamble isn't also taken from the sender's datagrams.
    const std::string stream = preamble + tervox_test::pattern_bytes(2000000);
    tervox_test::write_file(dir.file("s.kxt"), stream);
    dovy_rconnection dovy("dovy://127.0.0.1:0");
    dovy.open();
    tervox_tools::dovy_send_options options;
    options.stream_file = dir.file("s.kxt");
    options.to_port = dovy.local_port();
    options.datagram_size = 1400;
    // Sends in parallel with the reading below, since 2000000 bytes sent ahead of the first read
    // could overflow the socket's receive buffer, where UDP drops data silently.
    std::thread sending([&] { tervox_tools::send_stream(options); });
    std::string got;
    {
        const tervox_test::abort_unless_done guard(dovy, std::chrono::seconds(5));
        EXPECT_EQ(failure_of([&] { got = tervox_test::read_to_end(dovy, 65536); }), "(no failure)");
    }
    sending.join();
    EXPECT_EQ(got.size(), stream.size());
    // Compared inside EXPECT_TRUE, so a mismatch doesn't print two strings of 2 MB.
    EXPECT_TRUE(got == stream);
}

namespace {

using steady = std::chrono::steady_clock;

// Sends a datagram to a port every few milliseconds until destroyed.
class chattering_sender {
public:
    explicit chattering_sender(std::uint16_t port)
        : thread_([this, port] {
              udp_sender sender;
              while (!stopped_) {
                  sender.send(port, "chatter");
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          })
    {}
    ~chattering_sender()
    {
        // The thread looks at the flag between sends, so the join waits for little more than one
        // 20 ms pause.
        stopped_ = true;
        thread_.join();
    }

private:
    // Must stay declared before thread_: members are initialized in this order, and the thread
    // reads the flag as soon as it starts.
    std::atomic<bool> stopped_{false};
    std::thread thread_;
};

} // namespace

TEST(DovyReceiver, AWaitLongerThanTheTimeoutFailsNamingTheAddressAndTheTimeout)
{
    dovy_rconnection dovy("dovy://127.0.0.1:0?timeout=0.2");
    dovy.open();
    std::string got;
    read_some(dovy, got, 16);
    const std::string message = "dovy_rconnection: no datagram came to 127.0.0.1:" + std::to_string(dovy.local_port()) +
                                " within 0.2 s (timeout=0.2)";
    const tervox_test::abort_unless_done guard(dovy, std::chrono::seconds(5));
    // The second round shows that a timeout is no lasting state: the next read waits its full 0.2
    // s again and fails with the same message.
    for (int wait = 0; wait < 2; ++wait) {
        const auto start = steady::now();
        EXPECT_EQ(failure_of([&] { read_some(dovy, got, 64); }), message);
        const auto waited = steady::now() - start;
        EXPECT_GE(waited, std::chrono::milliseconds(200));
        EXPECT_LT(waited, std::chrono::seconds(2));
    }
    // A wait that timed out leaves the receiver as it was: the next datagram is the stream's.
    udp_sender sender;
    sender.send(dovy.local_port(), "late");
    sender.send(dovy.local_port(), "");
    EXPECT_EQ(tervox_test::read_to_end(dovy, 64), "late");
}

TEST(DovyReceiver, DatagramsOfAnotherSenderDoNotExtendTheTimeout)
{
    dovy_rconnection dovy("dovy://127.0.0.1:0?timeout=0.3");
    dovy.open();
    std::string got;
    read_some(dovy, got, 16);
    udp_sender stream;
    stream.send(dovy.local_port(), "first");
    EXPECT_EQ(read_some(dovy, got, 64), 5u);
    // Started only after "first" was read. Earlier, its chatter could have arrived first and made
    // it the accepted sender.
    const chattering_sender other(dovy.local_port());
    const tervox_test::abort_unless_done guard(dovy, std::chrono::seconds(3));
    const auto start = steady::now();
    // Chatter comes about every 20 ms, some 15 times within 0.3 s. If a dropped datagram restarted
    // the wait, the timeout would not be reached while the chatter goes on.
    EXPECT_NE(failure_of([&] { read_some(dovy, got, 64); }).find("within 0.3 s"), std::string::npos);
    EXPECT_LT(steady::now() - start, std::chrono::seconds(2));
    EXPECT_GT(dovy.dropped_datagrams(), 0u);
}

TEST(DovyReceiver, TimeoutsOfTheUriAndTheirMistakes)
{
    // Both limits are inclusive: 0.001 and 31536000 (365 days) pass, while 0.0009 and 31536000.5
    // just miss. Digits may be absent on one side of the point but not on both, and signs,
    // exponents, units and a decimal comma are refused.
    for (const std::string good : {"5", "0.25", ".5", "5.", "0.001", "31536000"})
        EXPECT_EQ(failure_of([&] { dovy_rconnection{"dovy://127.0.0.1:0?timeout=" + good}; }), "(no failure)") << good;
    for (const std::string bad : {"", "0", "0.0009", "-1", "1e3", "5s", "1,5", ".", "31536000.5", "abc"})
        EXPECT_EQ(failure_of([&] { dovy_rconnection{"dovy://127.0.0.1:0?timeout=" + bad}; }),
                  "dovy_rconnection: the URI parameter timeout=" + bad +
                      " is not a number of seconds from 0.001 to 31536000")
            << bad;
}

// Here the cancel has to wake a read that is already waiting. The read then returns 0 with eof set
// and throws nothing, as at a regular end of the stream.
TEST(DovyReceiver, ACancelEndsAWaitThatHasNoDatagramInFlight)
{
    dovy_rconnection dovy("dovy://127.0.0.1:0?timeout=5");
    dovy.open();
    std::string got;
    read_some(dovy, got, 16);
    std::thread stopping([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        dovy.cancel();
    });
    const auto start = steady::now();
    {
        const tervox_test::abort_unless_done guard(dovy, std::chrono::seconds(3));
        EXPECT_EQ(failure_of([&] { read_some(dovy, got, 64); }), "(no failure)");
    }
    // Well below the timeout of 5 s, so it was the cancel that ended the wait.
    EXPECT_LT(steady::now() - start, std::chrono::seconds(2));
    stopping.join();
    EXPECT_TRUE(dovy.eof);
    EXPECT_EQ(read_some(dovy, got, 64), 0u);
}
