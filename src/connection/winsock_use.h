#pragma once
// Windows Sockets, started while something of the library uses sockets and
// cleaned up after the last user: a DLL that is unloaded and loaded again starts
// them afresh, and none of it happens while Windows loads or unloads the DLL,
// where starting them is not allowed. Once started, ws2_32.dll stays loaded until
// the process ends. Elsewhere there is nothing to start.

#include <string>

namespace tessel {

// Held by every socket user of the library, constructed before its first socket
// (and Asio object) and destroyed after the last. Fails with
// "WSAStartup: <the system's text>".
class winsock_use {
public:
    winsock_use();
    ~winsock_use();
    winsock_use(const winsock_use&) = delete;
    winsock_use& operator=(const winsock_use&) = delete;
};

// The text of a Windows Sockets error code, for the codes whose text the system
// (FormatMessage) may lack, "Not a socket (WSAENOTSOCK, 10038)"; empty for others.
std::string winsock_error_text(int code);

} // namespace tessel
