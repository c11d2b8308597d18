/*
 * Starts Windows Sockets for the first winsock_use alive in the process and cleans them up after
 * the last, by a count kept under a mutex. The first start also pins the DLL in memory. A table of
 * error codes gives text to a failed start and to callers of winsock_error_text. Outside Windows
 * the constructor and destructor do nothing, but the table is still built.
 */
#include "connection/winsock_use.h"

#if defined(_WIN32)
#include <winsock2.h>

#include <mutex>
#include <stdexcept>
#endif

namespace tessel {

#if defined(_WIN32)
namespace {
// Guards both users and pinned. It is held across WSAStartup and WSACleanup, so a second user
// cannot go on before the first one's start has finished.
std::mutex users_lock;
int users = 0;
bool pinned = false;

// Once used, Windows Sockets stay loaded for the rest of the process: a process
// that does not import them unloads them with the DLL otherwise, and under wine a
// ws2_32.dll loaded again fails every connect.
void keep_loaded()
{
    // The call needs somewhere to put the handle, which is not used afterwards. A failed pin is no
    // error: pinned stays false and the next start from zero users tries again.
    HMODULE module = nullptr;
    pinned = ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, L"ws2_32.dll", &module) != 0;
}

std::string startup_failure(int code)
{
    // Code 10091 reads "WSAStartup: The network subsystem is not ready (WSASYSNOTREADY, 10091)"; a
    // code outside the table, such as 5, reads "WSAStartup: error 5".
    const std::string text = winsock_error_text(code);
    return "WSAStartup: " + (text.empty() ? "error " + std::to_string(code) : text);
}
} // namespace

winsock_use::winsock_use()
{
    const std::lock_guard<std::mutex> hold(users_lock);
    if (users == 0) {
        WSADATA started;
        const int code = ::WSAStartup(MAKEWORD(2, 2), &started);
        // Thrown before the count goes up. No destructor runs for an object whose constructor
        // threw, so users stays at 0 and the next user tries the start again.
        if (code != 0) throw std::runtime_error(startup_failure(code));
        if (!pinned) keep_loaded();
    }
    ++users;
}

winsock_use::~winsock_use()
{
    const std::lock_guard<std::mutex> hold(users_lock);
    // With two users alive, the first to go leaves the count at 1 and the sockets running; the
    // second brings it to 0 and cleans up. A later user then starts them again.
    if (--users == 0) ::WSACleanup();
}
#else
winsock_use::winsock_use() = default;
winsock_use::~winsock_use() = default;
#endif

namespace {
// One row of the table. Codes are plain numbers and names plain strings, so that it compiles where
// winsock2.h does not exist.
struct winsock_code {
    int code;
    const char* name;
    const char* text;
};

constexpr winsock_code winsock_codes[] = {
    {10004, "WSAEINTR", "A blocking call was interrupted"},
    {10009, "WSAEBADF", "Bad socket handle"},
    {10013, "WSAEACCES", "Permission denied"},
    {10014, "WSAEFAULT", "Bad address"},
    {10022, "WSAEINVAL", "Invalid argument"},
    {10024, "WSAEMFILE", "Too many open sockets"},
    {10035, "WSAEWOULDBLOCK", "The operation would block"},
    {10036, "WSAEINPROGRESS", "A blocking operation is in progress"},
    {10037, "WSAEALREADY", "An operation is already in progress on the socket"},
    {10038, "WSAENOTSOCK", "Not a socket"},
    {10039, "WSAEDESTADDRREQ", "A destination address is required"},
    {10040, "WSAEMSGSIZE", "The message is larger than the datagram or buffer"},
    {10041, "WSAEPROTOTYPE", "Wrong protocol type for the socket"},
    {10042, "WSAENOPROTOOPT", "Unknown or unsupported socket option"},
    {10043, "WSAEPROTONOSUPPORT", "Protocol not supported"},
    {10044, "WSAESOCKTNOSUPPORT", "Socket type not supported"},
    {10045, "WSAEOPNOTSUPP", "Operation not supported on the socket"},
    {10046, "WSAEPFNOSUPPORT", "Protocol family not supported"},
    {10047, "WSAEAFNOSUPPORT", "Address family not supported"},
    {10048, "WSAEADDRINUSE", "Address already in use"},
    {10049, "WSAEADDRNOTAVAIL", "The address is not one of this machine"},
    {10050, "WSAENETDOWN", "The network is down"},
    {10051, "WSAENETUNREACH", "The network is unreachable"},
    {10052, "WSAENETRESET", "The network dropped the connection"},
    {10053, "WSAECONNABORTED", "The connection was aborted on this machine"},
    {10054, "WSAECONNRESET", "Connection reset by the peer"},
    {10055, "WSAENOBUFS", "No buffer space available"},
    {10056, "WSAEISCONN", "The socket is already connected"},
    {10057, "WSAENOTCONN", "The socket is not connected"},
    {10058, "WSAESHUTDOWN", "The socket has been shut down"},
    {10060, "WSAETIMEDOUT", "The connection timed out"},
    {10061, "WSAECONNREFUSED", "Connection refused"},
    {10064, "WSAEHOSTDOWN", "The host is down"},
    {10065, "WSAEHOSTUNREACH", "No route to the host"},
    {10091, "WSASYSNOTREADY", "The network subsystem is not ready"},
    {10092, "WSAVERNOTSUPPORTED", "This version of Windows Sockets is not supported"},
    {10093, "WSANOTINITIALISED", "Windows Sockets have not been started"},
    {10101, "WSAEDISCON", "The peer is shutting the connection down"},
    {10109, "WSATYPE_NOT_FOUND", "Service type not found"},
    {11001, "WSAHOST_NOT_FOUND", "Host not found"},
    {11002, "WSATRY_AGAIN", "Host not found or the name server failed; try again"},
    {11003, "WSANO_RECOVERY", "The name server failed for good"},
    {11004, "WSANO_DATA", "The name has no address of the kind asked for"},
};
} // namespace

std::string winsock_error_text(int code)
{
    for (const winsock_code& known : winsock_codes) {
        if (known.code == code) return std::string(known.text) + " (" + known.name + ", " + std::to_string(code) + ")";
    }
    // The empty string tells the caller to use its own wording: startup_failure falls back to the
    // number, system_text to the system's message.
    return {};
}

} // namespace tessel
