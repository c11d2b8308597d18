#include "connection/network_error.h"

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>

#include <string>

namespace tessel {
namespace {

TEST(NetworkError, KeepsTheCodeAndSaysHandlerTextAndPeer)
{
    const boost::system::error_code refused = boost::asio::error::connection_refused;
    const network_error error(refused, "handle_connect", "kelm server 127.0.0.1:20001");
    EXPECT_EQ(error.code(), refused);
    EXPECT_EQ(std::string(error.what()), "handle_connect: " + refused.message() + " (kelm server 127.0.0.1:20001)");
    EXPECT_EQ(std::string(network_error(refused, "handle_receive_from").what()),
              "handle_receive_from: " + refused.message());
}

#if defined(_WIN32)
// Each Windows Sockets code that a socket call gives has a text, whether or not
// the system's message table has one (wine's lacks several).
TEST(NetworkError, EveryWindowsSocketsCodeHasItsText)
{
    for (const int code :
         {10004, 10009, 10013, 10014, 10022, 10024, 10035, 10036, 10037, 10038, 10039, 10040, 10041, 10042,
          10043, 10044, 10045, 10046, 10047, 10048, 10049, 10050, 10051, 10052, 10053, 10054, 10055, 10056,
          10057, 10058, 10060, 10061, 10064, 10065, 10091, 10092, 10093, 10101, 11001, 11002, 11003, 11004}) {
        const std::string text =
            network_error(boost::system::error_code(code, boost::system::system_category()), "connect", "peer").what();
        EXPECT_EQ(text.find("Unknown error"), std::string::npos) << text;
    }
}
#endif

} // namespace
} // namespace tessel
