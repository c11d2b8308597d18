#include "connection/create_rconnection.h"

#include "connection/dovy_rconnection.h"
#include "connection/file_rconnection.h"
#include "connection/kelm_rconnection.h"
#include "connection/printable_bytes.h"
#include "connection/uri.h"

#include <stdexcept>

namespace tessel {

std::unique_ptr<basic_rconnection> create_rconnection(const std::string& uri, const std::string& continuation)
{
    std::unique_ptr<basic_rconnection> connection;
    const std::string_view scheme = uri_scheme(uri);
    if (scheme == "file")
        connection = std::make_unique<file_rconnection>(uri);
    else if (scheme == "kelm")
        connection = std::make_unique<kelm_rconnection>(uri, continuation);
    else if (scheme == "dovy")
        connection = std::make_unique<dovy_rconnection>(uri);
    else
        connection = std::make_unique<file_rconnection>("file:" + uri);
    if (!connection)
        throw std::runtime_error("Cannot create read connection from uri: " + printable_bytes(uri, longest_quote));
    return connection;
}

} // namespace tessel
