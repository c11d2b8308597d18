/*
 * Composes the error text by constructing the base with an empty message, then appending the type
 * name and the message.
 */
#include "packets/packet_error.h"

#include "packets/catalogue.h"

namespace tessel {

packet_error::packet_error(std::uint32_t packet_id, std::uint32_t packet_version, std::string_view message,
                           std::string_view file, unsigned line)
    : tessel_exception({}, file, line)
{
    append(type_name(packet_id, packet_version));
    append(": ");
    append(message);
}

} // namespace tessel
