#include "interface/handle_registry.h"

#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

namespace tessel::handles {
namespace {

const char* name_of(handle_kind kind)
{
    switch (kind) {
    case handle_kind::point_stream:
        return "a point stream";
    case handle_kind::fullwave_stream:
        return "a full-waveform stream";
    case handle_kind::job_stream:
        return "a job stream";
    }
    return "a stream";
}

struct record {
    record(handle_kind k, std::shared_ptr<void> s) : kind(k), stream(std::move(s)) {}

    handle_kind kind;
    std::shared_ptr<void> stream;
    // Set under the registry's lock; a lease clears it without, when its call is done.
    std::atomic<bool> in_use = false;
};

// The lock is held only to look up, add or take out a record, never while a stream
// works: a cancel finds its stream while a read on it blocks.
struct registry {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, record> records;
    // Odd, so that no object's address (the handle's own slot passed by mistake) is
    // ever taken for a handle; far from 0, so that small made-up numbers are not either.
    std::uintptr_t next = 0x10001;
};

// Never destroyed: a stream that the program did not close is left as it is when the
// process exits, not torn down (a waveform writer torn down unfinished removes its files).
registry& the_registry()
{
    static registry* instance = new registry;
    return *instance;
}

enum class found : std::uint8_t { ok, null, unknown, other_kind, in_use };

[[noreturn]] void refuse(found f, handle_kind kind, handle_kind actual, const char* function)
{
    std::string message = std::string(function) + ": handle ";
    switch (f) {
    case found::null:
        message += "is null";
        break;
    case found::unknown:
        message += "is not open (closed already, or not made by an open function)";
        break;
    case found::other_kind:
        message += std::string("belongs to ") + name_of(actual) + ", not to " + name_of(kind);
        break;
    case found::in_use:
    case found::ok:
        message += "is in use by a call on another thread";
        break;
    }
    throw std::invalid_argument(message);
}

using records_t = std::unordered_map<std::uintptr_t, record>;

// What the lock holder found for handle: the record and why it does not serve kind.
struct finding {
    found verdict = found::null;
    records_t::iterator at;
    handle_kind actual = handle_kind::point_stream;
};

finding look_up(registry& r, handle_kind kind, void* handle)
{
    finding f;
    if (handle == nullptr) return f;
    f.at = r.records.find(reinterpret_cast<std::uintptr_t>(handle));
    if (f.at == r.records.end()) {
        f.verdict = found::unknown;
        return f;
    }
    f.actual = f.at->second.kind;
    f.verdict = f.actual == kind ? found::ok : found::other_kind;
    return f;
}

} // namespace

void* enter(handle_kind kind, std::shared_ptr<void> stream)
{
    registry& r = the_registry();
    std::lock_guard lock(r.mutex);
    // Odd keys wrap to odd keys: never 0. Only a key still open is skipped.
    while (r.records.count(r.next) != 0) r.next += 2;
    const std::uintptr_t key = r.next;
    r.records.try_emplace(key, kind, std::move(stream));
    r.next += 2;
    return reinterpret_cast<void*>(key);
}

lease use(handle_kind kind, void* handle, const char* function)
{
    registry& r = the_registry();
    finding f;
    {
        std::lock_guard lock(r.mutex);
        f = look_up(r, kind, handle);
        if (f.verdict == found::ok && f.at->second.in_use.exchange(true, std::memory_order_acquire))
            f.verdict = found::in_use;
        // A record in use is not taken out, so its flag and its stream outlive the lease.
        if (f.verdict == found::ok) return lease(f.at->second.stream.get(), &f.at->second.in_use);
    }
    refuse(f.verdict, kind, f.actual, function);
}

std::shared_ptr<void> share(handle_kind kind, void* handle, const char* function)
{
    registry& r = the_registry();
    finding f;
    {
        std::lock_guard lock(r.mutex);
        f = look_up(r, kind, handle);
        if (f.verdict == found::ok) return f.at->second.stream;
    }
    refuse(f.verdict, kind, f.actual, function);
}

std::shared_ptr<void> remove(handle_kind kind, void* handle, const char* function)
{
    registry& r = the_registry();
    finding f;
    {
        std::lock_guard lock(r.mutex);
        f = look_up(r, kind, handle);
        if (f.verdict == found::ok && f.at->second.in_use.load(std::memory_order_acquire)) f.verdict = found::in_use;
        if (f.verdict == found::ok) {
            std::shared_ptr<void> stream = std::move(f.at->second.stream);
            r.records.erase(f.at);
            return stream;
        }
    }
    refuse(f.verdict, kind, f.actual, function);
}

} // namespace tessel::handles
