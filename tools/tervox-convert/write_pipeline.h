#pragma once
// The writing of a conversion on a thread of its own: the reading thread hands each
// batch over (its arrays stay the source's, which reads into several sets in turn)
// and reads on while the batches before are formatted and written, in their order.
// At most `depth` batches are out at a time, so memory stays bounded. A failure of
// the writing stops it; the reading thread learns of it at its next hand-over, or
// when it waits for the writing to catch up, and gets the writing's exception.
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

namespace tervox_convert {

using tervox_tools::point_batch;

class write_pipeline {
public:
    struct item {
        point_batch batch;
        std::uint64_t frame = 0;
        std::string job_name; // the name of a job whose file is still to be made
    };
    using writer = std::function<void(const item&)>;

    write_pipeline(std::size_t depth, writer write);
    // Stops the writing, dropping what it has not begun (after a failure elsewhere).
    ~write_pipeline();
    write_pipeline(const write_pipeline&) = delete;
    write_pipeline& operator=(const write_pipeline&) = delete;

    // Waits until fewer than `depth` batches are out, so that the next read may take
    // the set of arrays of the oldest; rethrows a failure of the writing.
    void wait_for_room();
    // Hands a batch over.
    void hand_over(item batch);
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
    std::deque<item> queue_;
    std::size_t out_ = 0; // handed over and not yet written
    bool stop_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

} // namespace tervox_convert
