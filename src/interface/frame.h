#pragma once
// The frame shared by the exported functions: no exception crosses the library boundary.

#include "interface/handle_registry.h"
#include "interface/last_error.h"

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace tessel {

// Runs body; 0 when it completes, else -1 with the failure's text in the last-error store.
template <class Body>
int guarded(Body&& body) noexcept
{
    try {
        std::forward<Body>(body)();
        return 0;
    } catch (const std::exception& e) {
        last_error::store(e.what());
    } catch (...) {
        last_error::store("Unknown exception.");
    }
    return -1;
}

// Cancel requests: failures are discarded without touching the store, and the
// result is -1 in every case, also when the request was delivered.
template <class Body>
int cancel_guarded(Body&& body) noexcept
{
    try {
        std::forward<Body>(body)();
    } catch (...) {}
    return -1;
}

// A pointer argument that must not be null: "<function>: <argument> is null".
inline void require_argument(const void* pointer, const char* function, const char* argument)
{
    if (pointer == nullptr) throw std::invalid_argument(std::string(function) + ": " + argument + " is null");
}

// The open functions: a slot for the handle is required; it holds null until the
// stream that make returns (a shared pointer to it) is registered.
template <class Stream, class Make>
int open_handle(void** handle, const char* function, Make&& make) noexcept
{
    return guarded([&] {
        require_argument(handle, function, "handle");
        *handle = nullptr;
        std::shared_ptr<Stream> stream = std::forward<Make>(make)();
        try {
            *handle = handles::enter(kind_of_handle<Stream>, stream);
        } catch (...) {
            stream->close();
            throw;
        }
    });
}

// The stream of a handle while a call of its own thread uses it.
template <class Stream>
class stream_in_use {
public:
    stream_in_use(void* handle, const char* function) : lease_(handles::use(kind_of_handle<Stream>, handle, function))
    {}

    Stream& operator*() const noexcept { return *static_cast<Stream*>(lease_.stream()); }
    Stream* operator->() const noexcept { return static_cast<Stream*>(lease_.stream()); }

private:
    handles::lease lease_;
};

// The cancel functions: a handle that is not an open stream of the kind is reported
// in the store (the result is -1 as always); the request's own failures are not.
template <class Stream>
int cancel_handle(void* handle, const char* function) noexcept
{
    std::shared_ptr<void> stream;
    if (guarded([&] { stream = handles::share(kind_of_handle<Stream>, handle, function); }) != 0) return -1;
    return cancel_guarded([&] { static_cast<Stream*>(stream.get())->cancel(); });
}

// The close functions: a null handle is ignored (0); one that is not an open stream
// of the kind, or that a call on another thread holds, is refused (-1). The stream's
// close discards its own failures; it is freed here, or when a cancel that still
// holds it is done.
template <class Stream>
int close_handle(void* handle, const char* function) noexcept
{
    if (handle == nullptr) return 0;
    return guarded([&] {
        const std::shared_ptr<void> held = handles::remove(kind_of_handle<Stream>, handle, function);
        auto* stream = static_cast<Stream*>(held.get());
        if constexpr (std::is_void_v<decltype(stream->close())>) {
            stream->close();
        } else {
            // A side output's file that misses data fails the close; the handle goes all the same.
            const std::string failure = stream->close();
            if (!failure.empty()) throw std::runtime_error(failure);
        }
    });
}

} // namespace tessel
