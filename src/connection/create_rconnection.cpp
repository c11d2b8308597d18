/*
 * Picks the connection class by the URI's scheme and returns it unopened, so the caller must call
 * open before reading.
 */
#include "connection/create_rconnection.h"

#include "connection/dovy_rconnection.h"
#include "connection/file_rconnection.h"
#include "connection/kelm_rconnection.h"
#include "connection/uri.h"

namespace tessel {

std::unique_ptr<basic_rconnection> create_rconnection(const std::string& uri, const std::string& continuation)
{
    const std::string_view scheme = uri_scheme(uri);
    if (scheme == "file") return std::make_unique<file_rconnection>(uri);
    if (scheme == "kelm") return std::make_unique<kelm_rconnection>(uri, continuation);
    if (scheme == "dovy") return std::make_unique<dovy_rconnection>(uri);
    // The whole URI is kept behind the prefix: "C:/a" becomes "file:C:/a", and "a" becomes
    // "file:a".
    return std::make_unique<file_rconnection>("file:" + uri);
}

} // namespace tessel
