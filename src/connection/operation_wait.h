#pragma once
// The blocking step of a network connection: start one operation on the event
// loop, then run the loop until that operation has completed. Not until the
// loop is idle: other work in flight (an acknowledgement being written to a
// server that does not read) must never hold up the operation waited for. With
// a deadline, the wait ends when it passes.

#include <utility> // Boost 1.74's Asio headers use std::exchange without including it.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace tessel {

class operation_wait {
public:
    using time_point = std::chrono::steady_clock::time_point;

    // The completion handler of one operation; completions of operations
    // begun earlier are ignored.
    class completion {
    public:
        void operator()(const boost::system::error_code& error) const { wait_->complete(ticket_, error, 0); }
        void operator()(const boost::system::error_code& error, std::size_t size) const
        {
            wait_->complete(ticket_, error, size);
        }

    private:
        friend class operation_wait;
        completion(operation_wait* wait, std::uint64_t ticket) : wait_(wait), ticket_(ticket) {}
        operation_wait* wait_;
        std::uint64_t ticket_;
    };

    explicit operation_wait(boost::asio::io_context& loop);

    // Begins the next operation: give the result as its completion handler.
    completion begin();
    // Runs the loop until the operation begun last has completed. Throws
    // cancelled when cancelled_flag is set before it starts. When the deadline
    // passes first, expire is called (it must make the operation complete, by
    // cancelling it) and the wait returns once it has, with timed_out() true.
    // Work that is ready when the operation completes (a cancel request
    // posted meanwhile) runs before the wait returns.
    void run(bool cancelled_flag, std::optional<time_point> deadline, const std::function<void()>& expire);

    const boost::system::error_code& error() const { return error_; }
    std::size_t size() const { return size_; }
    bool timed_out() const { return timed_out_; }

private:
    void complete(std::uint64_t ticket, const boost::system::error_code& error, std::size_t size);
    void run_one();

    boost::asio::io_context& loop_;
    boost::asio::steady_timer deadline_timer_;
    std::uint64_t ticket_ = 0;
    bool done_ = false;
    bool timed_out_ = false;
    boost::system::error_code error_;
    std::size_t size_ = 0;
};

} // namespace tessel
