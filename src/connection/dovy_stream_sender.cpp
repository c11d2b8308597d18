#include "connection/dovy_stream_sender.h"

#include "connection/printable_bytes.h"

#include <algorithm>
#include <stdexcept>

namespace tessel {

namespace {

using boost::asio::ip::address;

[[noreturn]] void invalid_sender(const std::string& text)
{
    throw std::runtime_error("dovy_rconnection: invalid sender \"" + printable_bytes(text, longest_quote) + "\"");
}

std::optional<address> address_of(const std::string& text)
{
    boost::system::error_code error;
    const auto parsed = boost::asio::ip::make_address(text, error);
    if (error) return std::nullopt;
    return parsed;
}

// An IPv4 sender seen through an IPv6 socket compares as the IPv4 address.
address plain(const address& a)
{
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
    return a;
}

// A port of 1 to 65535 in decimal digits; 0 when the text is none.
unsigned short port_of(const std::string& text)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    const unsigned long port = std::stoul(text);
    return port <= 65535 ? static_cast<unsigned short>(port) : 0;
}

} // namespace

dovy_stream_sender::dovy_stream_sender(const std::string& parameter)
{
    // Only a bracketed IPv6 literal may hold colons before its port, so a text with
    // one colon, or brackets, names a port. That is told from the text itself: some
    // systems' address parsers take "127.0.0.2:5000" for the address alone.
    const bool bracketed = !parameter.empty() && parameter.front() == '[';
    const bool with_port = bracketed || std::count(parameter.begin(), parameter.end(), ':') == 1;
    if (!with_port) {
        const auto whole = address_of(parameter);
        if (!whole) invalid_sender(parameter);
        address_ = plain(*whole);
        return;
    }
    const auto colon = bracketed ? parameter.find("]:") + 1 : parameter.rfind(':');
    if (colon == 0 || colon == std::string::npos) invalid_sender(parameter);
    const auto host = bracketed ? parameter.substr(1, colon - 2) : parameter.substr(0, colon);
    const auto at = address_of(host);
    const auto port = port_of(parameter.substr(colon + 1));
    if (!at || port == 0 || (!bracketed && at->is_v6())) invalid_sender(parameter);
    address_ = plain(*at);
    port_ = port;
}

bool dovy_stream_sender::accepts(const boost::asio::ip::udp::endpoint& sender)
{
    const address from = plain(sender.address());
    if (!address_) address_ = from;
    if (!port_ && from == *address_) port_ = sender.port();
    return from == *address_ && sender.port() == *port_;
}

std::string dovy_stream_sender::text() const
{
    if (!address_) return {};
    if (!port_) return address_->to_string();
    return endpoint_text({*address_, *port_});
}

std::string endpoint_text(const boost::asio::ip::udp::endpoint& endpoint)
{
    const address a = plain(endpoint.address());
    std::string text = a.to_string();
    if (a.is_v6()) text = std::string(1, '[').append(text).append(1, ']');
    return text.append(1, ':').append(std::to_string(endpoint.port()));
}

} // namespace tessel
