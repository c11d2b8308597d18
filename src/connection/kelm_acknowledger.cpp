#include "connection/kelm_acknowledger.h"

#include "connection/kelm_protocol.h"

#include <boost/asio/write.hpp>

namespace tessel {

void kelm_acknowledger::acknowledge(const std::string& token)
{
    // With tokens A, B and C during one write, A is being sent, C replaces B, and coalesced_ grows
    // by 1.
    if (!waiting_.empty()) ++coalesced_;
    waiting_ = token;
    if (!writing_) write_waiting();
}

void kelm_acknowledger::forget()
{
    // A completion handler carries the generation it started under, so a late one returns without
    // touching the newer state.
    ++generation_;
    writing_ = false;
    waiting_.clear();
}

void kelm_acknowledger::write_waiting()
{
    in_flight_ = kelm::acknowledge_line(waiting_);
    waiting_.clear();
    // On a socket that does not block, the line goes out at once while there is
    // room for it; what does not fit is written by the loop.
    std::size_t written = 0;
    if (socket_.non_blocking()) {
        boost::system::error_code error;
        written = socket_.write_some(boost::asio::buffer(in_flight_), error);
        if (!error && written == in_flight_.size()) return;
        if (error && error != boost::asio::error::would_block && error != boost::asio::error::try_again) {
            // A broken connection, which the stream's own read reports.
            return;
        }
        if (error) written = 0;
    }
    writing_ = true;
    boost::asio::async_write(socket_, boost::asio::buffer(in_flight_) + written,
                             [this, generation = generation_](const boost::system::error_code& error, std::size_t) {
                                 if (generation != generation_) return;
                                 writing_ = false;
                                 // A failed write means a broken connection, which the
                                 // stream's own read reports; nothing more goes out on it.
                                 if (error) {
                                     waiting_.clear();
                                     return;
                                 }
                                 if (!waiting_.empty()) write_waiting();
                             });
}

} // namespace tessel
