#include "stop_watch.h"

#include <csignal>

namespace tervox_record {

namespace {

// The first signal that came: SIGINT or SIGTERM, 0 while none.
std::atomic<int> first_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void note_signal(int signal)
{
    int expected = 0;
    first_signal.compare_exchange_strong(expected, signal);
    std::signal(signal, note_signal); // some systems reset the handler before calling it
}

// How often the thread looks at the flag and the clock: the delay of a stop.
constexpr std::chrono::milliseconds look_every{50};

} // namespace

stop_watch::stop_watch(std::optional<clock::duration> duration, std::function<void()> stop) : stop_(std::move(stop))
{
    if (duration) deadline_ = clock::now() + *duration;
    std::signal(SIGINT, note_signal);
    std::signal(SIGTERM, note_signal);
    thread_ = std::thread([this] { watch(); });
}

stop_watch::~stop_watch()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void stop_watch::watch()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, look_every, [this] { return done_; })) {
        stop_reason reason = stop_reason::none;
        if (const int signal = first_signal.load(); signal != 0)
            reason = signal == SIGTERM ? stop_reason::terminate : stop_reason::interrupt;
        else if (deadline_ && clock::now() >= *deadline_)
            reason = stop_reason::duration;
        if (reason == stop_reason::none) continue;
        reason_ = reason;
        stop_();
        return;
    }
}

} // namespace tervox_record
