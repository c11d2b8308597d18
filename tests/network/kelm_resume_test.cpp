// The kelm client when the connection breaks: reconnects that resume with no
// byte lost or repeated, and streams that are cut short.

#include "base/cancelled.h"
#include "connection/kelm_protocol.h"
#include "connection/kelm_rconnection.h"
#include "kelm_server.h"
#include "network_helpers.h"
#include "scripted_peer.h"
#include "server_thread.h"
#include "support/temp_dir.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

#include <cstdio>

#include <future>
#include <thread>
#include <vector>

using tessel::kelm_rconnection;
using tervox_test::failure_of;
using tervox_test::peer_socket;
using tervox_test::read_to_end;
using tervox_test::scripted_peer;
using tervox_test::server_thread;
using tervox_tools::kelm_server;
using tervox_tools::kelm_server_options;

namespace {

// Keeps the file that the server streams in a temporary directory belonging to the single test.
class KelmResume : public ::testing::Test {
protected:
    // Writes the bytes before the server is started with these options; another call overwrites
    // the same file. The caller adds chunk sizes, tokens and faults, and sets max_clients to the
    // number of connections it expects: 1 for an undisturbed stream, one more for each break.
    kelm_server_options options_for(const std::string& bytes)
    {
        tervox_test::write_file(file_, bytes);
        kelm_server_options options;
        options.stream_file = file_;
        options.time_limit = std::chrono::seconds(20);
        return options;
    }

    // Must stay above file_, whose initializer calls it: members are initialized in the order of
    // their declaration.
    tervox_test::temp_dir dir_;
    std::string file_ = dir_.file("scan.kxt");
};

} // namespace

TEST_F(KelmResume, ServesTheFileWholePlainAndChunked)
{
    const std::string bytes = tervox_test::pattern_bytes(300000);
    for (const std::string encoding : {"plain", "chunked"}) {
        auto options = options_for(bytes);
        // 300000 bytes make 30 chunks of 10000. The 7001 used for reading doesn't divide the chunk
        // size, so reads and chunks don't end at the same places.
        options.chunk_size = 10000;
        options.max_clients = 1;
        server_thread server(options);
        kelm_rconnection kelm(server.uri("/current?encoding=" + encoding), "");
        kelm.open();
        // The name is that of the streamed file, scan.kxt, without its extension.
        EXPECT_EQ(kelm.name, "scan");
        EXPECT_EQ(read_to_end(kelm, 7001), bytes) << encoding;
        EXPECT_EQ(kelm.position, bytes.size());
    }
}

// 4000 bytes in chunks of 1000 carry four tokens, a0 to a3. The header of the second chunk
// releases a0, the third a1 and the fourth a2. After a3 comes the end instead of another size, so
// it is never sent.
TEST_F(KelmResume, AcknowledgesEveryChunkButTheLast)
{
    auto options = options_for(tervox_test::pattern_bytes(4000));
    options.chunk_size = 1000;
    options.acknowledge_every = 1;
    options.max_clients = 1;
    server_thread server(options);
    {
        kelm_rconnection kelm(server.uri("/current"), "");
        kelm.open();
        read_to_end(kelm);
    }
    // The lines are compared after the join, when the server can't add to them any more. The
    // client is already gone by then, through the inner scope.
    server.join();
    const std::vector<std::string> expected{"CURRENT encoding=chunked; format=kxt", "ACKNOWLEDGE acknowledge-token=a0",
                                            "ACKNOWLEDGE acknowledge-token=a1", "ACKNOWLEDGE acknowledge-token=a2"};
    EXPECT_EQ(server.server().received_lines(), expected);
}

// A server that reads no acknowledgement until it has sent the whole stream,
// through a small window: the client's acknowledgements back up and wait to be
// written, and the newest one must still leave when the stream ends, although
// every byte left to read had arrived already.
TEST(KelmAcknowledgements, TheNewestLeavesAtTheEndOfAStreamThatArrivedWhileTheyWaited)
{
#if defined(_WIN32)
    // Windows sockets write every acknowledgement through the loop, so fewer show it.
    constexpr int chunks = 10000;
#else
    // Enough that the acknowledgements fill the socket's send queue.
    constexpr int chunks = 300000;
#endif
    std::string stream, last_line;
    int lines = 0;
    scripted_peer peer(
        [&](peer_socket& client, int) {
            client.read_line();
            std::string all = "CURRENT encoding=chunked\n";
            for (int i = 0; i < chunks; ++i)
                all += "1; acknowledge-token=a" + std::to_string(i) + "\n" + char('a' + i % 26);
            client.send(all + tessel::kelm::end_line());
            // Every line until the client closes.
            for (;;) {
                try {
                    last_line = client.read_line();
                    ++lines;
                } catch (const std::exception&) {
                    break;
                }
            }
        },
        1, 4096);
    {
        kelm_rconnection kelm(peer.uri("/current"), "");
        kelm.open();
        stream = read_to_end(kelm);
    }
    EXPECT_EQ(peer.finish(), "");
    EXPECT_EQ(stream.size(), static_cast<std::size_t>(chunks));
#if !defined(_WIN32)
    // Some waited and were replaced by a newer one: they did back up.
    EXPECT_LT(lines, chunks);
#endif
    EXPECT_EQ(last_line, "ACKNOWLEDGE acknowledge-token=a" + std::to_string(chunks - 2));
}

// A token on every second chunk of 3000 bytes puts the tokens at multiples of 6000. The break at
// 20011 lies in the seventh chunk, 2011 bytes after c18000. Two connections are broken and the
// third runs to the end, which makes three request lines.
TEST_F(KelmResume, AResetWithATokenResumesWithoutLossOrRepeat)
{
    const std::string bytes = tervox_test::pattern_bytes(50000);
    auto options = options_for(bytes);
    options.chunk_size = 3000;
    options.continuation_every = 2;
    options.reset_after = 20011; // inside a chunk, off every word boundary
    options.fault_connections = 2;
    options.max_clients = 3;
    server_thread server(options);
    kelm_rconnection kelm(server.uri("/current"), "");
    kelm.open();
    EXPECT_EQ(read_to_end(kelm, 4096), bytes);
    const auto lines = server.server().received_lines();
    // This has to be an ASSERT: the lines below index into the vector and must not run when it is
    // shorter.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "CURRENT encoding=chunked; format=kxt");
    // Each request resumes at the last token the client had read before the break,
    // at the byte where it broke. A reset throws away what the client had received
    // and not read yet, so which token that was depends on the timing: c18000 when
    // the client had read up to the break, an earlier one otherwise.
    EXPECT_EQ(lines[1].rfind("CURRENT continuation-offset=", 0), 0u) << lines[1];
    unsigned long offset = 0, token = 0;
    // Both numbers must be parsed before they are judged, because their starting value 0 would
    // pass every comparison below.
    ASSERT_EQ(
        std::sscanf(lines[1].c_str(), "CURRENT continuation-offset=%lu; continuation-token=c%lu;", &offset, &token), 2)
        << lines[1];
    EXPECT_EQ(token % 6000, 0u) << lines[1];
    EXPECT_LE(token, 18000u) << lines[1];
    // Token and offset together are the position in the file where reading stopped. With c18000
    // and offset 2011 that is 20011, and it can't be greater, as the server sent nothing beyond.
    EXPECT_LE(token + offset, 20011u) << lines[1];
    EXPECT_NE(lines[1].find("; encoding=chunked; format=kxt"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("; continuation-token=c"), std::string::npos) << lines[2];
}

TEST(KelmReconnect, TheRequestAfterAResetCarriesTokenAndOffset)
{
    std::promise<void> read_eight;
    std::string second_request;
    scripted_peer peer(
        [&](peer_socket& socket, int connection) {
            const std::string request = socket.read_line();
            if (connection == 0) {
                socket.send("CURRENT encoding=chunked\n10; continuation-token=T1\n12345678");
                if (read_eight.get_future().wait_for(tervox_test::peer_wait_limit) != std::future_status::ready)
                    throw std::runtime_error("the client did not read eight bytes");
                socket.reset();
                return;
            }
            second_request = request;
            socket.send("CURRENT encoding=chunked; continuation-token=T1; continuation-offset=8\n2\n9aEOF\n");
            socket.client_closed();
        },
        2);
    {
        kelm_rconnection kelm(peer.uri("/current"), "");
        kelm.open();
        EXPECT_EQ(tervox_test::read_exactly(kelm, 8), "12345678");
        EXPECT_EQ(kelm.continuation(), "T1:8");
        read_eight.set_value();
        EXPECT_EQ(read_to_end(kelm), "9a");
        EXPECT_EQ(kelm.position, 10u);
    }
    EXPECT_EQ(peer.finish(), "");
    EXPECT_EQ(second_request, "CURRENT continuation-offset=8; continuation-token=T1; encoding=chunked; format=kxt");
}

// A new connection whose status line does not confirm the resume, or that
// closes before its status line, is a failed reconnect: its bytes are never
// taken, and it counts against the retries.
TEST(KelmReconnect, AResumeThatIsNotConfirmedIsAFailedReconnect)
{
    const std::string unconfirmed =
        "CURRENT encoding=chunked; continuation-token=T1; continuation-offset=0\n10\n1234567890EOF\n";
    const std::string confirmed = "CURRENT encoding=chunked; continuation-token=T1; continuation-offset=8\n2\n9aEOF\n";
    const std::string wrong_token =
        "CURRENT encoding=chunked; continuation-token=T2; continuation-offset=8\n2\nxyEOF\n";
    const struct {
        std::vector<std::string> answers; // to the second connection on
        const char* retries;
        std::string failure; // what the last error says; empty: the stream ends whole
    } cases[] = {
        {{unconfirmed, confirmed}, "3", ""},
        {{"", wrong_token, confirmed}, "3", ""},
        {{unconfirmed},
         "1",
         "Required continuation missing! The kelm server 127.0.0.1:PORT was asked to resume at token \"T1\", offset "
         "8, and answered continuation-token \"T1\", continuation-offset \"0\""},
        {{"CURRENT enc"},
         "1",
         "kelm_rconnection: the kelm server 127.0.0.1:PORT closed the connection inside its "
         "status line: CURRENT enc"},
    };
    for (const auto& c : cases) {
        std::promise<void> read_eight;
        std::vector<std::string> requests;
        scripted_peer peer(
            [&](peer_socket& socket, int connection) {
                requests.push_back(socket.read_line());
                if (connection == 0) {
                    socket.send("CURRENT encoding=chunked\n10; continuation-token=T1\n12345678");
                    if (read_eight.get_future().wait_for(tervox_test::peer_wait_limit) != std::future_status::ready)
                        throw std::runtime_error("the client did not read eight bytes");
                    socket.reset();
                    return;
                }
                socket.send(c.answers[connection - 1]);
                socket.close();
            },
            static_cast<int>(c.answers.size()) + 1);
        const std::string port = std::to_string(peer.port());
        kelm_rconnection kelm(peer.uri(std::string("/current?retry-pause=0.01;retries=") + c.retries), "");
        kelm.open();
        EXPECT_EQ(tervox_test::read_exactly(kelm, 8), "12345678");
        read_eight.set_value();
        std::string rest;
        const std::string failure = failure_of([&] { rest = read_to_end(kelm); });
        if (c.failure.empty()) {
            EXPECT_EQ(failure, "(no failure)");
            EXPECT_EQ(rest, "9a");
        } else {
            std::string last_error = c.failure;
            last_error.replace(last_error.find("PORT"), 4, port);
            EXPECT_EQ(failure, "kelm_rconnection: gave up resuming the stream from the kelm server 127.0.0.1:" + port +
                                   " after 1 reconnects without data (retries=1); last error: " + last_error);
            char buffer[8];
            EXPECT_EQ(kelm.readsome(buffer, 8), 0u);
        }
        EXPECT_EQ(kelm.position, c.failure.empty() ? 10u : 8u);
        EXPECT_EQ(peer.finish(), "");
        ASSERT_EQ(requests.size(), c.answers.size() + 1);
        for (std::size_t i = 1; i < requests.size(); ++i)
            EXPECT_EQ(requests[i],
                      "CURRENT continuation-offset=8; continuation-token=T1; encoding=chunked; format=kxt");
    }
}

TEST(KelmReconnect, AResetWithoutATokenFailsTheRead)
{
    std::promise<void> read_all;
    scripted_peer peer([&](peer_socket& socket, int) {
        socket.read_line();
        socket.send("CURRENT encoding=chunked\n10\n1234");
        if (read_all.get_future().wait_for(tervox_test::peer_wait_limit) != std::future_status::ready)
            throw std::runtime_error("the client did not read four bytes");
        socket.reset();
    });
    kelm_rconnection kelm(peer.uri("/current?timeout=30"), "");
    kelm.open();
    EXPECT_EQ(tervox_test::read_exactly(kelm, 4), "1234");
    read_all.set_value();
    char buffer[8];
    try {
        kelm.readsome(buffer, 8);
        FAIL() << "a reset without a token must fail the read";
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(std::string(e.what()), "handle_async_read_some: Connection reset by peer (kelm server 127.0.0.1:" +
                                             std::to_string(peer.port()) + ")");
    }
    {
        // The reset socket would wait for ever (each read its timeout): later reads end at once.
        const tervox_test::abort_unless_done guard(kelm, std::chrono::seconds(10));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(failure_of([&] { EXPECT_EQ(kelm.readsome(buffer, 8), 0u); }), "(no failure)");
    }
    EXPECT_TRUE(kelm.eof);
    EXPECT_EQ(peer.finish(), "");
}

TEST(KelmReconnect, AChunkedStreamClosedBeforeItsEndFailsWithoutAToken)
{
    // Closed inside a chunk, and closed between chunks.
    for (const std::string rest : {"10\n1234", "4\n1234"}) {
        scripted_peer peer([&](peer_socket& socket, int) {
            socket.read_line();
            socket.send("CURRENT encoding=chunked\n" + rest);
            socket.close();
        });
        kelm_rconnection kelm(peer.uri("/current"), "");
        kelm.open();
        EXPECT_EQ(tervox_test::read_exactly(kelm, 4), "1234");
        char buffer[8];
        EXPECT_EQ(failure_of([&] { kelm.readsome(buffer, 8); }),
                  "kelm_rconnection: the kelm server 127.0.0.1:" + std::to_string(peer.port()) +
                      " closed the connection before the end of the chunked stream")
            << rest;
        EXPECT_FALSE(kelm.eof);
        // The failure comes once; then the stream ends.
        EXPECT_EQ(kelm.readsome(buffer, 8), 0u) << rest;
        EXPECT_EQ(kelm.readsome(buffer, 8), 0u) << rest;
        EXPECT_TRUE(kelm.eof);
        EXPECT_EQ(peer.finish(), "");
    }
}

// A wait that times out inside a chunk header leaves the connection whole: the
// read after it takes the rest of that line, and the stream goes on unchanged.
TEST(KelmReconnect, AReadAfterATimeoutInsideAChunkHeaderReadsOn)
{
    std::promise<void> timed_out;
    scripted_peer peer([&](peer_socket& socket, int) {
        socket.read_line();
        socket.send("CURRENT encoding=chunked\n2\nok1");
        if (timed_out.get_future().wait_for(tervox_test::peer_wait_limit) != std::future_status::ready)
            throw std::runtime_error("the client did not time out");
        socket.send("0\nabcdefghijEOF\n");
        socket.client_closed();
    });
    {
        kelm_rconnection kelm(peer.uri("/current?timeout=0.2"), "");
        kelm.open();
        EXPECT_EQ(tervox_test::read_exactly(kelm, 2), "ok");
        char buffer[16];
        EXPECT_NE(failure_of([&] { kelm.readsome(buffer, 16); }).find("timed out"), std::string::npos);
        timed_out.set_value();
        EXPECT_EQ(read_to_end(kelm), "abcdefghij");
    }
    EXPECT_EQ(peer.finish(), "");
}

TEST_F(KelmResume, AChunkedStreamClosedBeforeItsEndResumesWithAToken)
{
    const std::string bytes = tervox_test::pattern_bytes(40000);
    auto options = options_for(bytes);
    options.chunk_size = 4096;
    options.continuation_every = 1;
    // The close falls into the third chunk, which starts at 8192, so 1809 bytes of it have been
    // sent. With a token on each chunk the client can resume there, and the same kind of close
    // that is an error without a token goes unnoticed by the reader.
    options.close_after = 10001;
    options.max_clients = 2;
    server_thread server(options);
    kelm_rconnection kelm(server.uri("/current"), "");
    kelm.open();
    EXPECT_EQ(read_to_end(kelm, 1000), bytes);
    // Two request lines mean a single reconnect.
    EXPECT_EQ(server.server().received_lines().size(), 2u);
}

TEST(KelmAbort, WakesABlockedReadFromAnotherThread)
{
    for (const bool with_token : {false, true}) {
        scripted_peer peer([&](peer_socket& socket, int) {
            socket.read_line();
            // Both variants leave the client waiting for more: the chunk announces 100 bytes and
            // sends 4, and the plain stream stays open.
            socket.send(with_token ? "CURRENT encoding=chunked\n100; continuation-token=k\nabcd"
                                   : "CURRENT encoding=plain\nabcd");
            // Sends nothing more: the client's next read blocks until the abort.
            socket.client_closed();
        });
        kelm_rconnection kelm(peer.uri("/current"), "");
        kelm.open();
        EXPECT_EQ(tervox_test::read_exactly(kelm, 4), "abcd");
        std::thread other([&] {
            // The pause gives the main thread time to block in its read, so the abort meets a
            // waiting read and not one that is still to start.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            kelm.abort();
        });
        char buffer[8];
        const std::string text = failure_of([&] { kelm.readsome(buffer, 8); });
        // The thread uses kelm by reference and must have ended before kelm is destroyed.
        // Destroying a thread that was not joined would also terminate the program.
        other.join();
        // With a token the aborted read tries to reconnect, and that wait finds the abort.
        const std::string aborted = boost::system::error_code(boost::asio::error::operation_aborted).message();
        EXPECT_EQ(text, with_token ? "Operation canceled"
                                   : "handle_async_read_some: " + aborted +
                                         " (kelm server 127.0.0.1:" + std::to_string(peer.port()) + ")");
        // An abort is lasting: later reads throw at once without touching the network. The second
        // check shows that throwing doesn't clear it.
        EXPECT_THROW(kelm.readsome(buffer, 8), tessel::cancelled);
        EXPECT_THROW(kelm.readsome(buffer, 8), tessel::cancelled);
        kelm.close();
        EXPECT_EQ(peer.finish(), "");
    }
}

// Bytes received already are not delivered after an abort: the hard stop holds
// for every later read, not only for one that waits on the socket.
TEST(KelmAbort, ReadsOfBytesReceivedAlreadyFail)
{
    scripted_peer peer([&](peer_socket& socket, int) {
        socket.read_line();
        socket.send("CURRENT encoding=chunked\n100\n" + std::string(100, 'a'));
        socket.client_closed();
    });
    kelm_rconnection kelm(peer.uri("/current"), "");
    kelm.open();
    EXPECT_EQ(tervox_test::read_exactly(kelm, 4), "aaaa");
    std::thread([&] { kelm.abort(); }).join();
    char buffer[8];
    EXPECT_THROW(kelm.readsome(buffer, 8), tessel::cancelled);
    kelm.close();
    EXPECT_EQ(peer.finish(), "");
}

TEST(KelmAbort, EndsTheReconnectPause)
{
    scripted_peer peer([&](peer_socket& socket, int) {
        socket.read_line();
        socket.send("CURRENT encoding=chunked\n100; continuation-token=k\nabcd");
        // Unlike in the tests above, the reset doesn't wait for the client to read, so between 0
        // and 4 of the bytes get through.
        socket.reset();
    });
    kelm_rconnection kelm(peer.uri("/current"), "");
    kelm.open();
    char buffer[8];
    std::size_t got = 0;
    // The bytes before the reset may or may not arrive; the reset then starts a reconnect.
    std::thread other([&] {
        // By 300 milliseconds the client has met the reset and sits in its pause of one second,
        // which is the wait this abort has to end.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kelm.abort();
    });
    const auto start = std::chrono::steady_clock::now();
    try {
        while (const auto k = kelm.readsome(buffer, 8)) got += k;
        // FAIL() would return from the function here and skip the join below, and the unjoined
        // thread would then terminate the whole program.
        ADD_FAILURE() << "the stream must not end";
    } catch (const tessel::cancelled&) {}
    other.join();
    EXPECT_LE(got, 4u);
    // The pause lasts a second; the abort ends it sooner.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
    EXPECT_EQ(peer.finish(), "");
}
