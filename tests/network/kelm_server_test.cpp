// The project's kelm server keeps its memory flat however much a client sends.

#include "network_helpers.h"
#include "server_thread.h"
#include "support/temp_dir.h"

#include <utility> // Boost 1.74's Asio headers use std::exchange without including it.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

TEST(KelmServer, KeepsTheFirstLinesOfAClientAndCountsTheRest)
{
    tervox_test::temp_dir dir;
    tervox_test::write_file(dir.file("s.kxt"), tervox_test::pattern_bytes(1000));
    tervox_tools::kelm_server_options options;
    options.stream_file = dir.file("s.kxt");
    options.max_clients = 1;
    options.time_limit = std::chrono::seconds(20);
    tervox_test::server_thread server(options);

    // Far more lines than are kept, few enough for wine's slow loopback sockets.
    constexpr std::size_t acknowledgements = 20000;
    std::string lines = "CURRENT encoding=chunked\n";
    for (std::size_t i = 0; i < acknowledgements; ++i)
        lines += "ACKNOWLEDGE acknowledge-token=a" + std::to_string(i) + "\n";
    boost::asio::io_context loop;
    boost::asio::ip::tcp::socket client(loop);
    client.connect({boost::asio::ip::make_address("127.0.0.1"), server.server().port()});
    boost::asio::write(client, boost::asio::buffer(lines));
    client.shutdown(boost::asio::ip::tcp::socket::shutdown_send);
    // The stream to its end, so that the close is an orderly one.
    boost::system::error_code end;
    std::string reply;
    boost::asio::read(client, boost::asio::dynamic_buffer(reply), end);
    EXPECT_EQ(end, boost::asio::error::eof);
    client.close();
    server.join();

    EXPECT_EQ(server.server().lines_received(), acknowledgements + 1);
    const auto kept = server.server().received_lines();
    ASSERT_EQ(kept.size(), tervox_tools::kelm_server::recorded_lines);
    EXPECT_EQ(kept.front(), "CURRENT encoding=chunked");
    EXPECT_EQ(kept.back(), "ACKNOWLEDGE acknowledge-token=a998");
}
