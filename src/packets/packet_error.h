#pragma once
// A packet that its handler cannot take: the message names the packet's type.

#include "base/tessel_exception.h"

#include <cstdint>
#include <string_view>

namespace tessel {

class packet_error : public tessel_exception {
public:
    // Message: the tessel_exception text with an empty message, then "<type name>: <message>".
    packet_error(std::uint32_t packet_id, std::uint32_t packet_version, std::string_view message, std::string_view file,
                 unsigned line);
};

} // namespace tessel

#define TESSEL_THROW_PACKET_ERROR(id, version, message) \
    throw ::tessel::packet_error((id), (version), (message), ::tessel::source_file_name(__FILE__), __LINE__)
