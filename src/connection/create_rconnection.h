#pragma once
// Makes the connection that a URI names: a local file, a kelm TCP stream or dovy datagrams.

#include "connection/basic_connection.h"

#include <memory>
#include <string>

namespace tessel {

// The scheme is compared exactly: "file", "kelm" and "dovy" name their kinds;
// any other scheme (a drive letter, "FILE") or none reads the local file named
// by the whole URI. continuation (token:offset) is used by kelm only. The
// connection is constructed, not opened.
std::unique_ptr<basic_rconnection> create_rconnection(const std::string& uri, const std::string& continuation);

} // namespace tessel
