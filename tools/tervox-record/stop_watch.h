#pragma once
// What ends a recording before the stream's end: Ctrl-C (SIGINT), SIGTERM or the
// time given. The signal handler only counts; a thread of the watch turns the
// first signal, or the deadline, into one call of stop, which may do what a
// handler may not (wake a blocked read).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace tervox_record {

enum class stop_reason { none, duration, interrupt, terminate };

class stop_watch {
public:
    using clock = std::chrono::steady_clock;

    // Installs the handlers of SIGINT and SIGTERM; the time runs from now.
    stop_watch(std::optional<clock::duration> duration, std::function<void()> stop);
    // Ends the thread; the signals keep the handlers, so that one that comes while
    // the file is being finished does not cut that short.
    ~stop_watch();
    stop_watch(const stop_watch&) = delete;
    stop_watch& operator=(const stop_watch&) = delete;

    // Why stop was called; none while it was not.
    stop_reason reason() const { return reason_.load(); }

private:
    void watch();

    std::optional<clock::time_point> deadline_;
    std::function<void()> stop_;
    std::atomic<stop_reason> reason_{stop_reason::none};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

} // namespace tervox_record
