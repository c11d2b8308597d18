#include "interrupt_watch.h"

#include <chrono>
#include <csignal>

namespace tervox_info {

namespace {

std::atomic<int> signals_received{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free counter");

extern "C" void count_signal(int signal)
{
    signals_received.fetch_add(1);
    std::signal(signal, count_signal); // some systems reset the handler before calling it
}

// How often the thread looks at the count: the delay of a stop after Ctrl-C.
constexpr std::chrono::milliseconds look_every{50};
// How long the first stop may take before the second.
constexpr std::chrono::seconds second_stop_after{1};

} // namespace

interrupt_watch::interrupt_watch(std::function<void()> stop) : stop_(std::move(stop))
{
    std::signal(SIGINT, count_signal);
    thread_ = std::thread([this] { watch(); });
}

interrupt_watch::~interrupt_watch()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    wake_.notify_all();
    thread_.join();
    std::signal(SIGINT, SIG_DFL);
}

bool interrupt_watch::interrupted() const { return signals_received.load() != 0; }

void interrupt_watch::watch()
{
    std::unique_lock<std::mutex> lock(mutex_);
    std::chrono::steady_clock::time_point first_stop;
    while (!wake_.wait_for(lock, look_every, [this] { return done_; })) {
        const bool late = stops_ == 1 && std::chrono::steady_clock::now() - first_stop >= second_stop_after;
        if (stops_ >= signals_received.load() && !late) continue;
        if (stops_++ == 0) first_stop = std::chrono::steady_clock::now();
        stop_();
    }
}

} // namespace tervox_info
