#pragma once
// A first-in first-out queue of small values in one growing ring of slots: pushing
// and popping move no elements and allocate only when the ring is full, so a queue
// whose length stays bounded stops allocating.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace tessel {

template <class T>
class ring_queue {
public:
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return slots_.size(); }

    const T& front() const { return slots_[head_]; }
    // Element i from the front, i < size().
    const T& operator[](std::size_t i) const { return slots_[(head_ + i) & mask_]; }
    T& operator[](std::size_t i) { return slots_[(head_ + i) & mask_]; }

    void push(const T& value)
    {
        if (size_ == slots_.size()) grow();
        slots_[(head_ + size_) & mask_] = value;
        ++size_;
    }

    // Room for n more elements without a check at each push_reserved.
    void reserve_more(std::size_t n)
    {
        while (slots_.size() < size_ + n) grow();
    }
    // The slot of a new last element, within room reserved.
    T& push_reserved()
    {
        T& slot = slots_[(head_ + size_) & mask_];
        ++size_;
        return slot;
    }

    // The elements from the front that lie in one piece, before the ring wraps.
    std::size_t size_in_one_piece() const { return std::min(size_, slots_.size() - head_); }
    // Room for n more elements in one piece after the last, returned: the ring's
    // elements are moved to its first slots when they would wrap before it.
    // push_written(k) makes the first k of them elements.
    T* reserve_in_one_piece(std::size_t n)
    {
        reserve_more(n);
        if (head_ + size_ + n > slots_.size()) {
            std::rotate(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(head_), slots_.end());
            head_ = 0;
        }
        return slots_.data() + head_ + size_;
    }
    void push_written(std::size_t n) { size_ += n; }

    void clear()
    {
        head_ = 0;
        size_ = 0;
    }

    // A queue that runs empty starts again at its first slot, so that what is pushed
    // next lies in one piece. Popped slots keep their values until the next push.
    void pop()
    {
        head_ = (head_ + 1) & mask_;
        if (--size_ == 0) head_ = 0;
    }
    // Pops the first n, n <= size().
    void pop(std::size_t n)
    {
        head_ = (head_ + n) & mask_;
        size_ -= n;
        if (size_ == 0) head_ = 0;
    }

private:
    static constexpr std::size_t initial_capacity = 16;

    // The number of slots stays a power of two, so positions wrap with a mask.
    void grow()
    {
        std::vector<T> bigger(slots_.empty() ? initial_capacity : 2 * slots_.size());
        for (std::size_t i = 0; i < size_; ++i) bigger[i] = slots_[(head_ + i) & mask_];
        slots_ = std::move(bigger);
        mask_ = slots_.size() - 1;
        head_ = 0;
    }

    std::vector<T> slots_;
    // The number of slots less one, kept beside them for the positions' masks.
    std::size_t mask_ = 0;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

} // namespace tessel
