/*
 * Runs the write function on a second thread, fed through a queue under one mutex. The count out_
 * covers sets queued and the set being written, and falls only when the reader may reuse the
 * arrays. The reading thread calls wait_for_room() before it fills a set, then hand_over(), and
 * finish() at the end.
 */
#include "write_pipeline.h"

#include <utility>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <emmintrin.h>
#define TERVOX_CONVERT_CLFLUSH 1
#endif

namespace tervox_convert {

namespace {

#ifdef TERVOX_CONVERT_CLFLUSH
#if defined(__GNUC__)
__attribute__((target("sse2")))
#endif
void evict(const void* bytes, std::size_t size)
{
    constexpr std::size_t line = 64;
    const auto* c = static_cast<const char*>(bytes);
    // The start need not lie on a line boundary, so the last byte is flushed too. With 100 bytes
    // starting 60 into a line, the steps reach bytes 60 and 124, but the data ends at 159, in a
    // third line.
    for (std::size_t at = 0; at < size; at += line) _mm_clflush(c + at);
    if (size != 0) _mm_clflush(c + size - 1);
}
#else
void evict(const void*, std::size_t) {}
#endif

void evict(const point_batch& batch)
{
    evict(batch.xyz, std::size_t{batch.count} * 3 * sizeof(float));
    evict(batch.attributes, std::size_t{batch.count} * sizeof(point_attributes));
    evict(batch.times, std::size_t{batch.count} * sizeof(std::uint64_t));
}

} // namespace

// A depth of 0 would make wait_for_room() wait forever. The thread is the last member, so run()
// finds the others constructed.
write_pipeline::write_pipeline(std::size_t depth, writer write)
    : depth_(depth == 0 ? 1 : depth), write_(std::move(write)), thread_([this] { run(); })
{}

// A set already being written is completed before the join returns. After finish() the thread is
// no longer joinable.
write_pipeline::~write_pipeline()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        queue_.clear();
    }
    handed_.notify_one();
    if (thread_.joinable()) thread_.join();
}

// The caller must hold mutex_. The failure stays stored, so later calls throw it again.
void write_pipeline::rethrow_failure()
{
    if (failure_) std::rethrow_exception(failure_);
}

void write_pipeline::wait_for_room()
{
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return out_ < depth_ || failure_; });
    rethrow_failure();
}

void write_pipeline::hand_over(items batches)
{
    if (batches.empty()) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        rethrow_failure();
        queue_.push_back(std::move(batches));
        ++out_;
    }
    handed_.notify_one();
}

void write_pipeline::catch_up()
{
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return out_ == 0 || failure_; });
    rethrow_failure();
}

// Call it once, since joining an ended thread again throws. If catch_up() throws, run() is
// returning by itself and the destructor joins it.
void write_pipeline::finish()
{
    catch_up();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    handed_.notify_one();
    thread_.join();
}

void write_pipeline::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        handed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return; // stopped
        items next = std::move(queue_.front());
        queue_.pop_front();
        // Unlocked while writing, so that the reading thread can hand over more sets meanwhile.
        lock.unlock();
        std::exception_ptr failure;
        try {
            for (const item& batch : next) write_(batch);
            // This must come before out_ falls: from then on the reading thread may store new
            // points into these arrays.
            for (const item& batch : next) evict(batch.batch);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        --out_;
        if (failure) {
            failure_ = failure;
            // After a failure nothing more is written. The count goes to 0 with the queue, since
            // the dropped sets are no longer out.
            queue_.clear();
            out_ = 0;
        }
        done_.notify_one();
        if (failure_) return;
    }
}

} // namespace tervox_convert
