#pragma once
// Points waiting to be copied out, oldest first. Reading empties it before it is
// filled again, so its storage is reused and stops growing once it has held the
// points of the largest packet.

#include "interface/point_record.h"

#include <cstddef>
#include <vector>

namespace tessel {

class point_queue {
public:
    bool empty() const { return head_ == points_.size(); }
    std::size_t size() const { return points_.size() - head_; }

    void push_back(const buffered_point& p)
    {
        if (empty()) clear();
        points_.push_back(p);
    }

    const buffered_point& front() const { return points_[head_]; }

    void pop_front()
    {
        if (++head_ == points_.size()) clear();
    }

    // Puts points back before the waiting ones, in their order.
    void push_front(const std::vector<buffered_point>& earlier)
    {
        points_.erase(points_.begin(), points_.begin() + static_cast<std::ptrdiff_t>(head_));
        points_.insert(points_.begin(), earlier.begin(), earlier.end());
        head_ = 0;
    }

private:
    void clear()
    {
        points_.clear();
        head_ = 0;
    }

    std::vector<buffered_point> points_;
    std::size_t head_ = 0;
};

} // namespace tessel
