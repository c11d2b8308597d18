#include "connection/operation_wait.h"

#include "base/cancelled.h"

#include <stdexcept>

namespace tessel {

operation_wait::operation_wait(boost::asio::io_context& loop) : loop_(loop), deadline_timer_(loop) {}

operation_wait::completion operation_wait::begin()
{
    done_ = false;
    timed_out_ = false;
    error_ = {};
    size_ = 0;
    return completion(this, ++ticket_);
}

void operation_wait::complete(std::uint64_t ticket, const boost::system::error_code& error, std::size_t size)
{
    if (ticket != ticket_ || done_) return;
    done_ = true;
    error_ = error;
    size_ = size;
}

void operation_wait::run(bool cancelled_flag, std::optional<time_point> deadline, const std::function<void()>& expire)
{
    if (cancelled_flag) throw cancelled();
    // A deadline that has passed ends the wait at once: operations that
    // complete at once (a server sending empty chunks without end) would
    // otherwise always come before the timer.
    if (deadline && std::chrono::steady_clock::now() >= *deadline) {
        timed_out_ = true;
        expire();
    } else if (deadline) {
        deadline_timer_.expires_at(*deadline);
        deadline_timer_.async_wait([this, ticket = ticket_, expire](const boost::system::error_code& error) {
            if (error || ticket != ticket_ || done_) return;
            timed_out_ = true;
            expire();
        });
    }
    while (!done_) run_one();
    if (deadline) deadline_timer_.cancel();
    if (loop_.stopped()) loop_.restart();
    loop_.poll();
}

void operation_wait::run_one()
{
    if (loop_.stopped()) loop_.restart();
    // Nothing left to run while the operation is still open would spin for ever.
    if (loop_.run_one() == 0 && !done_)
        throw std::logic_error("operation_wait: the operation waited for was never started");
}

} // namespace tessel
