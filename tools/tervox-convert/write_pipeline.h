#pragma once
// The writing of a conversion on a thread of its own: the reading thread hands the
// batches of a set of the source's arrays over together (the source reads into
// several sets in turn) and reads on while the sets before are formatted and written,
// in their order. At most `depth` sets are out at a time, so memory stays bounded.
// A failure of the writing stops it; the reading thread learns of it at its next
// hand-over, or when it waits for the writing to catch up, and gets the writing's
// exception.
//
// A written batch's arrays are put out of the writing thread's caches: the reading
// thread reads later points into them, and a store to a line that another core
// holds waits for that core to give it up, which nearly halved the reading's speed
// where the two threads ran on cores that share no cache.

#include "point_source.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tervox_convert {

using tervox_tools::point_batch;

class write_pipeline {
public:
    struct item {
        point_batch batch;
        std::uint64_t frame = 0;
        std::string job_name; // the name of a job whose file is still to be made
    };
    using items = std::vector<item>; // the batches of one set of arrays
    using writer = std::function<void(const item&)>;

    write_pipeline(std::size_t depth, writer write);
    // Stops the writing, dropping what it has not begun (after a failure elsewhere).
    ~write_pipeline();
    write_pipeline(const write_pipeline&) = delete;
    write_pipeline& operator=(const write_pipeline&) = delete;

    // Waits until fewer than `depth` sets are out, so that the next read may take
    // the set of arrays of the oldest; rethrows a failure of the writing.
    void wait_for_room();
    // Hands the batches of a set over (none: nothing).
    void hand_over(items batches);
    // Waits until every batch handed over is written; rethrows a failure of the writing.
    void catch_up();
    // catch_up(), then ends the thread.
    void finish();

private:
    void run();
    void rethrow_failure();

    std::size_t depth_;
    writer write_;
    std::mutex mutex_;
    std::condition_variable handed_, done_;
    std::deque<items> queue_;
    std::size_t out_ = 0; // sets handed over and not yet written
    bool stop_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

} // namespace tervox_convert
