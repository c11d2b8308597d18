#pragma once
// Ctrl-C (SIGINT) stops the reading instead of ending the tool, so that the figures
// of a live stream are printed when the user has seen enough. The signal handler
// only counts; a thread of the watch turns each signal into a call of stop, which
// may do what a handler may not. The first stop ends a live stream at a clean
// point, which a stream that has stalled never reaches: when the reading has not
// ended a second after it, the watch stops it again, which wakes a blocked read.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tervox_info {

class interrupt_watch {
public:
    explicit interrupt_watch(std::function<void()> stop);
    // Ends the thread and gives SIGINT its default meaning again.
    ~interrupt_watch();
    interrupt_watch(const interrupt_watch&) = delete;
    interrupt_watch& operator=(const interrupt_watch&) = delete;

    bool interrupted() const;

private:
    void watch();

    std::function<void()> stop_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    int stops_ = 0;
    std::thread thread_;
};

} // namespace tervox_info
