#pragma once
// When a broken stream is tried again: after a pause that doubles with every
// attempt that brings nothing, and never more often than a bounded number of
// times in a row, so that a server that is gone, or that takes the resume and
// drops it at once, ends the stream with an error instead of a reconnect loop.

#include <chrono>
#include <cstdint>

namespace tessel {

class reconnect_policy {
public:
    using duration = std::chrono::steady_clock::duration;

    reconnect_policy(std::uint32_t attempts, duration first_pause, duration longest_pause);

    // The stream moved on: the next break starts again with the first pause.
    void progress() { made_ = 0; }
    // False once the attempts in a row without progress are used up.
    bool may_retry() const { return made_ < attempts_; }
    // The pause before the next attempt, which it counts.
    duration next_pause();
    std::uint32_t attempts_without_progress() const { return made_; }

private:
    std::uint32_t attempts_;
    duration first_pause_;
    duration longest_pause_;
    std::uint32_t made_ = 0;
};

} // namespace tessel
