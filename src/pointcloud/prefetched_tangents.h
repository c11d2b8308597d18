#pragma once
// Tangents of shots still to come, computed together so that the vector tan works on
// full lanes. A shot takes the next entry when its half angles are exactly the ones
// the entry was computed for; otherwise the entries are dropped and the shot's own
// tangents are computed. Either way a shot gets the same values (see tangents.h).

#include "pointcloud/tangents.h"

#include <cstddef>

namespace tessel {

class prefetched_tangents {
public:
    static constexpr std::size_t capacity = 64;

    bool used_up() const { return next_ == count_; }
    bool full() const { return count_ == capacity; }

    // Adds the half angles of a coming shot (ignored when full); compute() then takes
    // their tangents.
    void add(double mirror_half, double frame_half)
    {
        if (full()) return;
        angles_[2 * count_] = mirror_half;
        angles_[2 * count_ + 1] = frame_half;
        ++count_;
    }
    void compute() { tangents(angles_ + 2 * computed_, tangents_ + 2 * computed_, 2 * (count_ - computed_)); computed_ = count_; }

    // The tangents for these half angles.
    tangent_pair take(double mirror_half, double frame_half)
    {
        if (next_ < computed_ && angles_[2 * next_] == mirror_half && angles_[2 * next_ + 1] == frame_half) {
            const tangent_pair t{tangents_[2 * next_], tangents_[2 * next_ + 1]};
            if (++next_ == count_) clear();
            return t;
        }
        clear();
        return tangents_of(mirror_half, frame_half);
    }

    void clear() { next_ = computed_ = count_ = 0; }

private:
    double angles_[2 * capacity];
    double tangents_[2 * capacity];
    std::size_t count_ = 0;
    std::size_t computed_ = 0;
    std::size_t next_ = 0;
};

} // namespace tessel
