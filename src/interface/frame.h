#pragma once
// The frame shared by the exported functions: no exception crosses the library boundary.

#include "interface/last_error.h"

#include <exception>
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

} // namespace tessel

namespace tessel {

// The close functions: a null handle is ignored; the stream's close discards its
// own failures, and releasing it frees everything. 0, or -1 with the message when the
// stream's close returns one (a side output's file that misses data): the handle is
// freed all the same.
template <class Stream>
int close_handle(void* handle) noexcept
{
    if (handle == nullptr) return 0;
    auto* stream = static_cast<Stream*>(handle);
    if constexpr (std::is_void_v<decltype(stream->close())>) {
        stream->close();
        delete stream;
        return 0;
    } else {
        const std::string failure = stream->close();
        delete stream;
        if (failure.empty()) return 0;
        last_error::store(failure);
        return -1;
    }
}

} // namespace tessel
