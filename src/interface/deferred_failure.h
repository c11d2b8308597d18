#pragma once
// A read that fails after it has copied points returns those points with success;
// the failure, with its message and position, is reported by the next read. A failed
// read writes no count, so the points it had copied would otherwise be lost.

#include <exception>
#include <utility>

namespace tessel {

class deferred_failure {
public:
    void rethrow_if_pending()
    {
        if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
    }

    // Keeps the failure for the next read.
    void defer(std::exception_ptr failure) { pending_ = std::move(failure); }
    // Keeps the failure for the next read when points were copied, else throws it now.
    void defer_or_throw(std::exception_ptr failure, bool points_copied)
    {
        if (!points_copied) std::rethrow_exception(failure);
        pending_ = std::move(failure);
    }

private:
    std::exception_ptr pending_;
};

} // namespace tessel
