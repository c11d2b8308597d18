/*
 * Compresses chunks on worker threads and writes them in index order on the thread that calls run.
 * A worker takes the next index and reads its records under the mutex, then compresses without it
 * and leaves the result in done_, where next_done picks it up for the write step. Both sides wait
 * on one condition variable, so a change in the counters, the results or the failure is announced
 * to everyone.
 */
#include "chunk_pipeline.h"

#include "laz_chunk.h"

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

namespace tervox_convert::laz {

namespace {

class pipeline {
public:
    pipeline(std::size_t chunks, std::uint16_t record_length, unsigned threads, const chunk_steps& steps)
        : chunks_(chunks), record_length_(record_length), window_(2 * std::size_t{threads}), steps_(steps)
    {}

    void run(unsigned threads)
    {
        std::vector<std::thread> workers;
        try {
            for (unsigned t = 0; t < threads && t < chunks_; ++t) workers.emplace_back([this] { work(); });
            for (std::size_t k = 0; k < chunks_; ++k) steps_.write(k, next_done(k));
        } catch (...) {
            // A write or a thread start that throws lands here. The workers are joined before the
            // rethrow because destroying a joinable std::thread ends the program.
            stop(std::current_exception());
            for (std::thread& worker : workers) worker.join();
            throw;
        }
        for (std::thread& worker : workers) worker.join();
    }

private:
    std::vector<std::uint8_t> next_done(std::size_t k)
    {
        std::vector<std::uint8_t> chunk;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return done_.count(k) != 0 || failure_; });
            // A failure wins even when chunk k is ready, so nothing more is written after it.
            if (failure_) std::rethrow_exception(failure_);
            chunk = std::move(done_[k]);
            done_.erase(k);
            going_out_ = k + 1;
        }
        changed_.notify_all();
        return chunk;
    }

    void work()
    {
        std::string records;
        try {
            for (;;) {
                std::size_t k;
                {
                    std::unique_lock lock(mutex_);
                    // With 4 threads the window is 8: chunks 0 to 7 may be taken before chunk 0 is
                    // collected, chunk 8 after it. This bounds the results held in done_.
                    changed_.wait(lock, [&] { return failure_ || next_ >= chunks_ || next_ < going_out_ + window_; });
                    if (failure_ || next_ >= chunks_) return;
                    k = next_++;
                    // Read under the mutex so that reads keep the order of the indices. If it
                    // throws, unwinding frees the lock before stop takes it again.
                    steps_.read(k, records);
                }
                if (steps_.prepare) steps_.prepare(k, records);
                std::vector<std::uint8_t> chunk =
                    compress_laz_chunk({reinterpret_cast<const std::uint8_t*>(records.data()), records.size()},
                                       records.size() / record_length_, record_length_);
                {
                    std::lock_guard lock(mutex_);
                    done_[k] = std::move(chunk);
                }
                changed_.notify_all();
            }
        } catch (...) {
            stop(std::current_exception());
        }
    }

    void stop(std::exception_ptr failure)
    {
        {
            std::lock_guard lock(mutex_);
            if (!failure_) failure_ = std::move(failure);
        }
        changed_.notify_all();
    }

    std::size_t chunks_;
    std::uint16_t record_length_;
    std::size_t window_;
    const chunk_steps& steps_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::size_t, std::vector<std::uint8_t>> done_;
    std::size_t next_ = 0, going_out_ = 0;
    std::exception_ptr failure_;
};

} // namespace

void compress_chunks(std::size_t chunks, std::uint16_t record_length, unsigned threads, const chunk_steps& steps)
{
    pipeline(chunks, record_length, threads < 1 ? 1 : threads, steps).run(threads < 1 ? 1 : threads);
}

} // namespace tervox_convert::laz
