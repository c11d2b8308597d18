#pragma once
// The open handles of the process. Every exported function looks its handle up here,
// so that a null, closed, foreign or made-up handle is refused with a message instead
// of being used. A handle is a key, not the stream's address: it is never given out
// twice, so a handle kept past its close never reaches a stream opened later.

#include <atomic>
#include <cstdint>
#include <memory>

namespace tessel {

class point3dstream;
class fullwavestream;
class qvsstream;

enum class handle_kind : std::uint8_t { point_stream, fullwave_stream, job_stream };

template <class Stream>
inline constexpr handle_kind kind_of_handle = handle_kind::point_stream;
template <>
inline constexpr handle_kind kind_of_handle<fullwavestream> = handle_kind::fullwave_stream;
template <>
inline constexpr handle_kind kind_of_handle<qvsstream> = handle_kind::job_stream;

namespace handles {

// A stream marked in use by a call on its handle (a read, an attachment, a job name):
// no close takes it away and no second such call runs on it until the lease ends.
class lease {
public:
    lease(void* stream, std::atomic<bool>* in_use) noexcept : stream_(stream), in_use_(in_use) {}
    lease(const lease&) = delete;
    lease& operator=(const lease&) = delete;
    ~lease() { in_use_->store(false, std::memory_order_release); }

    void* stream() const noexcept { return stream_; }

private:
    void* stream_;
    std::atomic<bool>* in_use_;
};

// Registers a stream that an open function made; returns its handle, never null.
void* enter(handle_kind kind, std::shared_ptr<void> stream);

// The failures below are std::invalid_argument, "<function>: handle …".

// For the calls of the handle's own thread. Refused while another call holds it.
lease use(handle_kind kind, void* handle, const char* function);

// For a cancel, which may come while a read holds the stream: a share of it, which
// keeps the stream alive until the cancel is done, even when a close comes meanwhile.
std::shared_ptr<void> share(handle_kind kind, void* handle, const char* function);

// For a close: takes the stream out, so that every later call on the handle is
// refused. Refused (the stream stays open) while another call holds it.
std::shared_ptr<void> remove(handle_kind kind, void* handle, const char* function);

} // namespace handles
} // namespace tessel
