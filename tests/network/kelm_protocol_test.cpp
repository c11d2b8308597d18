// The kelm client against a scripted server: the exact lines on the wire and
// every answer a server can give.

#include "base/cancelled.h"
#include "connection/create_rconnection.h"
#include "connection/kelm_rconnection.h"
#include "network_helpers.h"
#include "scripted_peer.h"

#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

using tessel::kelm_rconnection;
using tervox_test::failure_of;
using tervox_test::peer_socket;
using tervox_test::read_to_end;
using tervox_test::scripted_peer;

namespace {

// Answers the request with a status line and then sends `rest`; the request
// line received goes to *request.
scripted_peer::script answer(std::string status, std::string rest, std::string* request = nullptr)
{
    // The script runs after answer() has returned, so it holds its own copies of status and rest.
    // Of request it copies just the pointer: the string behind it must outlive the script.
    return [=](peer_socket& peer, int) {
        const std::string line = peer.read_line();
        if (request) *request = line;
        peer.send(status + "\n" + rest);
        // Waits for the client to go, which is why tests using this script close or destroy the
        // client before they call finish().
        peer.client_closed();
    };
}

} // namespace

TEST(KelmProtocol, SendsTheDefaultRequestAndReadsAChunk)
{
    std::string request;
    // No line feed stands between the data and the next header: the size 5 alone tells the client
    // that "abcde" ends there and that "EOF" is a header, not stream bytes.
    scripted_peer peer(answer("CURRENT encoding=chunked; id=scan42", "5\nabcdeEOF\n", &request));
    {
        kelm_rconnection kelm(peer.uri("/current"), "");
        kelm.open();
        EXPECT_EQ(kelm.name, "scan42");
        char buffer[100];
        EXPECT_EQ(kelm.readsome(buffer, 100), 5u);
        EXPECT_EQ(std::string(buffer, 5), "abcde");
        EXPECT_EQ(kelm.gcount, 5u);
        // The five bytes are out, but the "EOF" header behind them has not been acted on, so eof
        // is still false. The next read takes that header, returns 0 and sets eof. One more read
        // returns 0 again, and position stays at 5.
        EXPECT_FALSE(kelm.eof);
        EXPECT_EQ(kelm.readsome(buffer, 100), 0u);
        EXPECT_TRUE(kelm.eof);
        EXPECT_EQ(kelm.readsome(buffer, 100), 0u);
        EXPECT_EQ(kelm.position, 5u);
        kelm.close();
    }
    EXPECT_EQ(peer.finish(), "");
    // The script fills request while the client runs, so it is compared after finish(). With no
    // parameters in the URI, the path's word goes out in upper case, followed by the client's
    // defaults.
    EXPECT_EQ(request, "CURRENT encoding=chunked; format=kxt");
}

// Plain encoding carries no sizes and no "EOF" header, so the server's close is the one sign that
// the stream is over. The script therefore closes the socket itself instead of waiting for the
// client.
TEST(KelmProtocol, UriParametersReplaceTheDefaultsAndPlainEndsWithTheClose)
{
    std::string request;
    scripted_peer peer([&](peer_socket& socket, int) {
        request = socket.read_line();
        socket.send("CURRENT encoding=plain\nplain bytes");
        socket.close();
    });
    kelm_rconnection kelm(peer.uri("/current?format=qvs;encoding=plain"), "");
    kelm.open();
    EXPECT_EQ(read_to_end(kelm, 3), "plain bytes");
    EXPECT_TRUE(kelm.eof);
    EXPECT_EQ(kelm.name, "");
    EXPECT_EQ(peer.finish(), "");
    // Parameters go out sorted by name, not in the order of the URI: there format comes first,
    // here encoding does.
    EXPECT_EQ(request, "CURRENT encoding=plain; format=qvs");
}

TEST(KelmProtocol, RequestWordAndParametersComeFromPathAndQuery)
{
    const struct {
        // The first field is put behind the server's address to make the URI, the second is the
        // exact line expected for it. Parameter names are lower-cased, so "Format=qvs" replaces
        // the default format instead of standing beside it. A value keeps its blanks, and a name
        // without "=" is sent bare, sorted in among the others.
        std::string rest, request;
    } cases[] = {
        {"/actual", "ACTUAL encoding=chunked; format=kxt"},
        {"/file?name=scan 7;Format=qvs", "FILE encoding=chunked; format=qvs; name=scan 7"},
        // '&' separates nothing: one key "a" with the value "1&b=2".
        {"/current?a=1&b=2", "CURRENT a=1&b=2; encoding=chunked; format=kxt"},
        {"/current?flag", "CURRENT encoding=chunked; flag; format=kxt"},
        // The client's own parameters stay with the client.
        {"/current?timeout=5;retries=2;retry-pause=0.5;x=1", "CURRENT encoding=chunked; format=kxt; x=1"},
    };
    for (const auto& c : cases) {
        std::string request;
        // The answer's word need not match the request's: "/actual" and "/file" are answered with
        // CURRENT here and still open. The empty plain body means there is no chunk framing to
        // supply.
        scripted_peer peer(answer("CURRENT encoding=plain", "", &request));
        kelm_rconnection kelm(peer.uri(c.rest), "");
        kelm.open();
        kelm.close();
        EXPECT_EQ(peer.finish(), "");
        EXPECT_EQ(request, c.request) << c.rest;
    }
}

TEST(KelmProtocol, StatusLinesThatAreRefused)
{
    const struct {
        // The word is judged before the encoding: an unknown word is reported as such even with a
        // good encoding beside it. ERROR passes on the server's error-text, and a missing and an
        // empty one get the same substitute. Upper-casing comes before the message is built, so
        // the bytes "ok" show up as "OK" between the escapes.
        std::string status, message;
    } cases[] = {
        {"ERROR error-text=Stream not available", "Stream not available"},
        {"ERROR", "kelm_rconnection: the server reported an error instead of a stream and gave no error-text"},
        {"ERROR error-text=",
         "kelm_rconnection: the server reported an error instead of a stream and gave no error-text"},
        {"HELLO encoding=chunked", "Unexpected server status: HELLO"},
        {"busy encoding=chunked", "Unexpected server status: BUSY"},
        {"CURRENT id=x", "Unknown encoding!"},
        {"CURRENT encoding=gzip", "Unknown encoding!"},
        {"", "Unexpected server status: "},
        // Server bytes in a message are escaped and cut short.
        {std::string("\x01\xFFok\\", 5), "Unexpected server status: \\x01\\xFFOK\\\\"},
        {std::string(300, 'A'), "Unexpected server status: " + std::string(200, 'A') + "... (300 bytes)"},
        {"ERROR error-text=bad\x7F", "bad\\x7F"},
    };
    for (const auto& c : cases) {
        scripted_peer peer(answer(c.status, ""));
        kelm_rconnection kelm(peer.uri("/current"), "");
        EXPECT_EQ(failure_of([&] { kelm.open(); }), c.message) << c.status;
        // Closing after a failed open must work, and it has to come before finish(), since the
        // script is still waiting for the client to go.
        kelm.close();
        EXPECT_EQ(peer.finish(), "");
    }
}

// A failed open leaves no stream: reads that are tried all the same end at
// once instead of waiting for data that never come.
TEST(KelmProtocol, ReadsAfterAFailedOpenEnd)
{
    scripted_peer peer([](peer_socket& socket, int) {
        socket.read_line();
        socket.send("HELLO\n");
        socket.close();
    });
    kelm_rconnection kelm(peer.uri("/current"), "");
    EXPECT_EQ(failure_of([&] { kelm.open(); }), "Unexpected server status: HELLO");
    {
        // Should a read wait after all, the abort ends it and the test fails.
        const tervox_test::abort_unless_done guard(kelm, std::chrono::seconds(5));
        char buffer[8];
        for (int i = 0; i < 3; ++i) EXPECT_EQ(kelm.readsome(buffer, 8), 0u) << "read " << i;
        // The end is reported as at a normal end of stream, though no stream was ever accepted.
        // Callers learn of the failure from open(), not from the reads.
        EXPECT_TRUE(kelm.eof);
    }
    kelm.close();
    EXPECT_EQ(peer.finish(), "");
}

// A server that closes before or inside its status line is said to have closed.
TEST(KelmProtocol, AServerThatClosesBeforeItsStatusLineIsSaidToHaveClosed)
{
    // The loop variable is a std::string although the list holds literals, so that empty() and the
    // joining of texts work on it. The second text has no line feed, so the close falls inside the
    // line.
    for (const std::string sent : {"", "CURRENT enc"}) {
        scripted_peer peer([&](peer_socket& socket, int) {
            socket.read_line();
            socket.send(sent);
            socket.close();
        });
        kelm_rconnection kelm(peer.uri("/current"), "");
        const std::string server = "the kelm server 127.0.0.1:" + std::to_string(peer.port());
        EXPECT_EQ(failure_of([&] { kelm.open(); }),
                  sent.empty()
                      ? "kelm_rconnection: " + server + " closed the connection before its status line"
                      : "kelm_rconnection: " + server + " closed the connection inside its status line: CURRENT enc");
        EXPECT_EQ(peer.finish(), "");
    }
}

// The status line is also read leniently in other ways: parameters may follow ";" without a blank,
// a value may contain a blank, and a carriage return before the line feed is dropped. Otherwise
// the name would come out as "a b" with a stray "\r". The client asked for "/current" each time,
// yet FILE and ACTUAL are accepted too.
TEST(KelmProtocol, StatusWordsAreComparedInUpperCase)
{
    for (const std::string word : {"file", "Current", "ACTUAL"}) {
        scripted_peer peer([&](peer_socket& socket, int) {
            socket.read_line();
            socket.send(word + " encoding=plain;id=a b\r\nxy");
            socket.close();
        });
        kelm_rconnection kelm(peer.uri("/current"), "");
        kelm.open();
        EXPECT_EQ(kelm.name, "a b");
        EXPECT_EQ(read_to_end(kelm), "xy");
        kelm.close();
        EXPECT_EQ(peer.finish(), "");
    }
}

TEST(KelmProtocol, ChunkHeaderWordsDecideTheRead)
{
    // Messages that begin with this text are completed in the loop, because the port is not known
    // until the peer exists.
    const std::string no_header = "sent a line that is no chunk header (no size, \"EOF\" or \"ERROR\"): ";
    const struct {
        std::string header, message;
    } cases[] = {
        {"ERROR error-text=disk full", "disk full"},
        {"ERROR", "kelm_rconnection: the server reported an error in place of a chunk and gave no error-text"},
        // The word ends at a blank only.
        {"ERROR;error-text=disk full", no_header + "ERROR;error-text=disk full"},
        {"MORE", no_header + "MORE"},
        {std::string(1000, '\x80'), no_header +
                                        [] {
                                            // The cut at 200 counts bytes received, not characters
                                            // printed: 200 bytes of "\x80" become 800 characters
                                            // in the message, and the total given is still that of
                                            // the line, 1000.
                                            std::string escaped;
                                            for (int i = 0; i < 200; ++i) escaped += "\\x80";
                                            return escaped + "... (1000 bytes)";
                                        }()},
        {"99999999999", "kelm_rconnection: chunk size out of range: 99999999999"},
    };
    for (const auto& c : cases) {
        // The first chunk is sound, so the bad header is met by the second read. The "5\nlater"
        // behind it would be a valid chunk by itself, which shows whether the client wrongly
        // carries on after the failure.
        scripted_peer peer(answer("CURRENT encoding=chunked", "2\nok" + c.header + "\n5\nlater"));
        kelm_rconnection kelm(peer.uri("/current"), "");
        kelm.open();
        char buffer[8];
        EXPECT_EQ(kelm.readsome(buffer, 8), 2u);
        const std::string server = "the kelm server 127.0.0.1:" + std::to_string(peer.port());
        // rfind with position 0 asks whether the message starts with "sent ". Those cases get the
        // byte count and the server in front; the count is 2 because "ok" was delivered before.
        // The other messages are compared as they stand.
        const std::string expected = c.message.rfind("sent ", 0) == 0
                                         ? "kelm_rconnection: after 2 stream bytes, " + server + " " + c.message
                                         : c.message;
        EXPECT_EQ(failure_of([&] { (void)kelm.readsome(buffer, 8); }), expected) << c.header;
        // The chunk framing is lost: nothing after the line is taken for the stream.
        EXPECT_EQ(kelm.readsome(buffer, 8), 0u) << c.header;
        kelm.close();
        EXPECT_EQ(peer.finish(), "");
    }
    // The words are upper-cased: "eof" ends the stream.
    scripted_peer peer(answer("CURRENT encoding=chunked", "2\nokeof\n"));
    kelm_rconnection kelm(peer.uri("/current"), "");
    kelm.open();
    EXPECT_EQ(read_to_end(kelm), "ok");
    kelm.close();
    EXPECT_EQ(peer.finish(), "");
}

// A return of 0 means the end of the stream, so an empty chunk must not reach the caller as a read
// of 0 bytes: the client passes over both "0" headers and goes on to the 4. A read also does not
// join chunks: with room for 100 bytes, the first returns 3 and not 7. The unknown parameter
// "pong" does no harm.
TEST(KelmProtocol, ReadsStopAtTheChunkEndAndEmptyChunksAreSkipped)
{
    scripted_peer peer(answer("CURRENT encoding=chunked", "3; pong=1\nabc0\n0\n4\ndefgEOF\n"));
    kelm_rconnection kelm(peer.uri("/current"), "");
    kelm.open();
    char buffer[100];
    EXPECT_EQ(kelm.readsome(buffer, 100), 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(kelm.readsome(buffer, 100), 4u);
    EXPECT_EQ(std::string(buffer, 4), "defg");
    EXPECT_EQ(kelm.readsome(buffer, 100), 0u);
    kelm.close();
    EXPECT_EQ(peer.finish(), "");
}

// The client reads the socket in large pieces and takes header lines out of
// them: a line that runs from one piece into the next is read whole, and the
// limit on a line's length holds to the byte.
TEST(KelmProtocol, HeaderLinesAcrossReceivedPiecesAndTheLongestLine)
{
    constexpr std::size_t longest = 65536;
    // The line's length with its line feed.
    for (const std::size_t length : {longest, longest + 1}) {
        // "4; x=" takes 5 bytes and the line feed 1, so length - 6 fillers make the line exactly
        // length bytes long: 65530 of them for 65536.
        const std::string header = "4; x=" + std::string(length - 6, 'v') + "\n";
        scripted_peer peer(answer("CURRENT encoding=chunked", "2\nab" + header + "cdefEOF\n"));
        kelm_rconnection kelm(peer.uri("/current"), "");
        kelm.open();
        std::string got;
        // Results are collected first and judged later, so that the client is closed and the peer
        // finished in both cases.
        const std::string text = failure_of([&] { got = read_to_end(kelm, 100); });
        kelm.close();
        const std::string finished = peer.finish();
        // How the peer finished is checked for the accepted line alone. In the other case the
        // client gives up with stream bytes possibly unread, and its close may then disturb the
        // peer's side of the connection.
        if (length == longest) {
            EXPECT_EQ(text, "(no failure)");
            EXPECT_EQ(got, "abcdef");
            EXPECT_EQ(finished, "");
        } else {
            EXPECT_EQ(text.rfind("kelm_rconnection: a header line from the kelm server 127.0.0.1:", 0), 0u) << text;
            EXPECT_NE(text.find(" longer than 65536 bytes: 4; x=vvv"), std::string::npos) << text;
            // The refused line is 65537 bytes long with its line feed and 65536 without, which is
            // the number shown here.
            EXPECT_NE(text.find("(65536 bytes)"), std::string::npos) << text;
        }
    }
}

TEST(KelmProtocol, AcknowledgesWithTheNextSizedHeaderOnly)
{
    // Hands control from the client to the script: the second chunk is held back until the first
    // has been read in full. Without it the script could look for early bytes before the client
    // had read anything.
    std::promise<void> first_chunk_read;
    // Starts at a value the test would reject, so a script that stops before its measurement
    // cannot pass as having seen 0 bytes.
    std::size_t early_bytes = 99;
    std::string acknowledgement;
    bool quiet_after_eof = false;
    scripted_peer peer([&](peer_socket& socket, int) {
        socket.read_line();
        socket.send("CURRENT encoding=chunked\n7; acknowledge-token=abc\n1234567");
        // The wait has a limit, so a client that gets stuck fails the test instead of hanging it.
        if (first_chunk_read.get_future().wait_for(tervox_test::peer_wait_limit) != std::future_status::ready)
            throw std::runtime_error("the client did not read the first chunk");
        // The client has read the whole chunk: nothing may have been sent yet.
        early_bytes = socket.available();
        socket.send("3; acknowledge-token=def\nxyz");
        // The token "abc" came with the first chunk but is sent back when the client takes the
        // header "3", that is, once it moves on to the next sized chunk.
        acknowledgement = socket.read_line();
        // The pending "def" is never sent: an "EOF" header acknowledges nothing.
        socket.send("EOF\n");
        quiet_after_eof = socket.client_closed();
    });
    {
        kelm_rconnection kelm(peer.uri("/current"), "");
        kelm.open();
        // Asks for exactly the chunk's 7 bytes. A read beyond them would wait for a header that
        // the script sends only after the promise is set.
        EXPECT_EQ(tervox_test::read_exactly(kelm, 7), "1234567");
        first_chunk_read.set_value();
        // Leaving this block destroys the client, and that close is what the script's
        // client_closed() waits for.
        EXPECT_EQ(read_to_end(kelm), "xyz");
    }
    EXPECT_EQ(peer.finish(), "");
    EXPECT_EQ(early_bytes, 0u);
    EXPECT_EQ(acknowledgement, "ACKNOWLEDGE acknowledge-token=abc");
    EXPECT_TRUE(quiet_after_eof);
}

TEST(KelmProtocol, ContinuationCountsBytesSinceTheToken)
{
    scripted_peer peer(answer("CURRENT encoding=chunked", "2\nab6; continuation-token=tok7\nuvwxyzEOF\n"));
    kelm_rconnection kelm(peer.uri("/current"), "");
    // The form is token, colon, offset. Before any token has come the token is empty and the
    // offset counts from the start of the stream.
    EXPECT_EQ(kelm.continuation(), ":0");
    kelm.open();
    char buffer[8];
    EXPECT_EQ(kelm.readsome(buffer, 8), 2u);
    EXPECT_EQ(kelm.continuation(), ":2");
    // A new token starts the count afresh: the 2 bytes before it drop out, so 4 of the chunk's 6
    // bytes give "tok7:4" and not "tok7:6". The rest of the chunk brings it to 6, while the stream
    // as a whole has delivered 8.
    EXPECT_EQ(kelm.readsome(buffer, 4), 4u);
    EXPECT_EQ(kelm.continuation(), "tok7:4");
    EXPECT_EQ(kelm.readsome(buffer, 8), 2u);
    EXPECT_EQ(kelm.continuation(), "tok7:6");
    EXPECT_EQ(kelm.readsome(buffer, 8), 0u);
    kelm.close();
    EXPECT_EQ(peer.finish(), "");
}

// A resume counts as confirmed when the status line repeats both the token and the offset. An
// answer with offset 0 would start at the wrong byte, so open() fails rather than deliver bytes
// the caller already has.
TEST(KelmProtocol, AContinuationIsRequestedAndMustBeConfirmed)
{
    const struct {
        // "tok:12" is split at the colon into two request parameters. Of the offset the leading
        // digits are used, so "12x" asks for 12 as well.
        std::string continuation, request, status, message;
    } cases[] = {
        {"tok:12", "CURRENT continuation-offset=12; continuation-token=tok; encoding=chunked; format=kxt",
         "CURRENT encoding=chunked; continuation-token=tok; continuation-offset=12", "(no failure)"},
        {"tok:12x", "CURRENT continuation-offset=12; continuation-token=tok; encoding=chunked; format=kxt",
         "CURRENT encoding=chunked; continuation-token=tok; continuation-offset=12", "(no failure)"},
        {"tok:12", "CURRENT continuation-offset=12; continuation-token=tok; encoding=chunked; format=kxt",
         "CURRENT encoding=chunked; continuation-token=tok; continuation-offset=0",
         // The server, the resume point asked for, and what came instead.
         "Required continuation missing! The kelm server 127.0.0.1:PORT was asked to resume at token \"tok\", offset "
         "12, "
         "and answered continuation-token \"tok\", continuation-offset \"0\""},
        {"tok:12", "CURRENT continuation-offset=12; continuation-token=tok; encoding=chunked; format=kxt",
         "CURRENT encoding=chunked",
         "Required continuation missing! The kelm server 127.0.0.1:PORT was asked to resume at token \"tok\", offset "
         "12, "
         "and answered continuation-token \"\", continuation-offset \"\""},
        // Without a colon the continuation is ignored.
        {"tok", "CURRENT encoding=chunked; format=kxt", "CURRENT encoding=chunked", "(no failure)"},
    };
    for (const auto& c : cases) {
        std::string request;
        scripted_peer peer(answer(c.status, "EOF\n", &request));
        const auto kelm = tessel::create_rconnection(peer.uri("/current"), c.continuation);
        std::string message = c.message;
        // The expected text carries PORT as a placeholder, because the peer gets its port at run
        // time. The 4 is the length of that word.
        if (const auto at = message.find("PORT"); at != std::string::npos)
            message.replace(at, 4, std::to_string(peer.port()));
        EXPECT_EQ(failure_of([&] { kelm->open(); }), message) << c.continuation << " / " << c.status;
        kelm->close();
        EXPECT_EQ(peer.finish(), "");
        // The request is the same whether or not the answer is accepted, so it is checked for the
        // refused cases too.
        EXPECT_EQ(request, c.request);
    }
}

// The constructor already takes the URI apart, so addresses can be checked, and bad ones refused,
// without open() or a server. The host and the port have separate defaults.
TEST(KelmProtocol, AddressesOfTheUri)
{
    const kelm_rconnection bare("kelm:current", "");
    EXPECT_EQ(bare.host(), "127.0.0.1");
    EXPECT_EQ(bare.service(), "20001");
    const kelm_rconnection host_only("kelm://scanner.local/current", "");
    EXPECT_EQ(host_only.host(), "scanner.local");
    EXPECT_EQ(host_only.service(), "20001");
    const kelm_rconnection both("kelm://10.0.0.9:20002/current", "");
    EXPECT_EQ(both.host(), "10.0.0.9");
    EXPECT_EQ(both.service(), "20002");
    // The brackets keep the colons of an IPv6 address apart from the one before the port; host()
    // gives the address without them.
    const kelm_rconnection v6("kelm://[::1]:20003/current", "");
    EXPECT_EQ(v6.host(), "::1");
    EXPECT_EQ(v6.service(), "20003");
    // Once a colon is written, both sides must be filled: an empty host or port is an error and
    // does not fall back to the default.
    for (const std::string uri : {"kelm://:20002/current", "kelm://host:/current", "kelm://:/x"})
        EXPECT_EQ(failure_of([&] { kelm_rconnection(uri, ""); }), "Invalid address/service syntax.") << uri;
    // The factory chooses the class by the URI, and the cast shows which one it built.
    EXPECT_NE(dynamic_cast<kelm_rconnection*>(tessel::create_rconnection("kelm:current", "").get()), nullptr);
}

TEST(KelmProtocol, SocketErrorsNameTheirHandler)
{
    std::uint16_t closed_port = 0;
    {
        // A port that was just free: nothing listens there.
        scripted_peer probe([](peer_socket&, int) {}, 0);
        closed_port = probe.port();
    }
    kelm_rconnection kelm("kelm://127.0.0.1:" + std::to_string(closed_port) + "/current", "");
    // Caught by type instead of through failure_of, because the error code's category is checked
    // as well as the text.
    try {
        kelm.open();
        FAIL() << "nothing listens";
    } catch (const boost::system::system_error& e) {
        // The system's text, then the server.
        EXPECT_EQ(std::string(e.what()),
                  "handle_connect: Connection refused (kelm server 127.0.0.1:" + std::to_string(closed_port) + ")");
        EXPECT_EQ(e.code().category(), boost::system::system_category());
    }
    // The top-level domain "invalid" is reserved and does not resolve, so the failure comes from
    // the name lookup, before any connect. Resolver messages differ between systems, so only the
    // handler's name in front is compared.
    kelm_rconnection unknown("kelm://no-such-host.invalid:20001/current", "");
    const std::string text = failure_of([&] { unknown.open(); });
    EXPECT_EQ(text.rfind("handle_resolve: ", 0), 0u) << text;
}
