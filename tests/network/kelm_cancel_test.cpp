// Cancel on a kelm stream: the stream ends right before a packet start word at
// a four-byte stream boundary, whatever pieces the bytes arrive in.

#include "connection/kelm_rconnection.h"
#include "kelm_server.h"
#include "network_helpers.h"
#include "scripted_peer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using tessel::kelm_rconnection;
using tervox_test::peer_socket;
using tervox_test::read_to_end;
using tervox_test::scripted_peer;

namespace {

std::string bytes_of(std::initializer_list<unsigned> values)
{
    std::string text;
    for (const unsigned v : values) text += static_cast<char>(v);
    return text;
}

} // namespace

TEST(KelmCancel, EndsBeforeTheNextAlignedStartWord)
{
    const std::string before = bytes_of({1, 2, 3, 4, 5, 6}); // the cancel comes here, inside a word
    const struct {
        std::string after;
        std::size_t delivered_after;
    } cases[] = {
        // The rest of the word, then a start word.
        {bytes_of({7, 8, 0x05, 0xFF, 0xFF, 0xFF, 9, 9, 9, 9}), 2},
        // "05 FF FF FF" off the word boundary is data; a first byte 0 is no start word.
        {bytes_of({7, 8, 0, 0, 0x05, 0xFF, 0xFF, 0xFF, 0, 0, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 1}),
         14},
        // No start word before the end: everything arrives.
        {bytes_of({7, 8, 1, 2, 3, 4}), 6},
    };
    for (const std::uint32_t piece : {1u, 3u, 64u}) {
        for (const auto& c : cases) {
            std::promise<void> cancelled;
            scripted_peer peer([&](peer_socket& socket, int) {
                socket.read_line();
                socket.send("CURRENT encoding=chunked\n" + std::to_string(before.size()) + "\n" + before);
                if (cancelled.get_future().wait_for(tervox_test::peer_wait_limit) != std::future_status::ready)
                    throw std::runtime_error("the client did not cancel");
                // One byte at a time, so that words arrive split over reads.
                try {
                    socket.send(std::to_string(c.after.size()) + "\n");
                    for (const char byte : c.after) {
                        socket.send(std::string(1, byte));
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    }
                    socket.send("EOF\n");
                    socket.client_closed();
                } catch (const std::exception&) {
                    // The client stopped reading at the start word and closed.
                }
            });
            {
                kelm_rconnection kelm(peer.uri("/current"), "");
                kelm.open();
                EXPECT_EQ(tervox_test::read_exactly(kelm, before.size()), before);
                kelm.cancel();
                cancelled.set_value();
                const std::string rest = read_to_end(kelm, piece);
                EXPECT_EQ(rest, c.after.substr(0, c.delivered_after)) << "piece " << piece;
                EXPECT_EQ((before.size() + rest.size()) % 4, 0u);
                char buffer[4];
                EXPECT_EQ(kelm.readsome(buffer, 4), 0u);
                // No token was issued: the offset alone, after the colon.
                EXPECT_EQ(kelm.continuation(), std::string(1, ':').append(std::to_string(before.size() + rest.size())));
            }
            EXPECT_EQ(peer.finish(), "");
        }
    }
}

TEST(KelmCancel, OnAFlowingStreamEndsAtTheNextPacket)
{
    tervox_test::temp_dir dir;
    const std::string stream = tervox_test::packet_stream(40000); // a start word every 32 bytes
    tervox_test::write_file(dir.file("s.kxt"), stream);
    tervox_tools::kelm_server_options options;
    options.stream_file = dir.file("s.kxt");
    options.chunk_size = 1000;
    options.max_clients = 1;
    options.time_limit = std::chrono::seconds(10);
    tervox_tools::kelm_server server(options);
    std::thread serving([&] { server.run(); });
    {
        kelm_rconnection kelm("kelm://" + server.where() + "/current", "");
        kelm.open();
        const std::string first = tervox_test::read_exactly(kelm, 10001);
        kelm.cancel();
        const std::string rest = read_to_end(kelm, 4096);
        // The first start word at or after byte 10001.
        EXPECT_EQ(first.size() + rest.size(), 10016u);
        EXPECT_EQ(first + rest, stream.substr(0, 10016));
    }
    serving.join();
}
