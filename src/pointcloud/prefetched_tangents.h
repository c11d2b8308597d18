#pragma once
// Beam angles and tangents of shots still to come, computed together so that the
// vector tan works on full lanes. A shot takes the next entry when its angle counts
// are the ones the entry was made for; otherwise the entries are dropped and the
// shot's own are computed. Either way a shot gets the same values (see tangents.h).
// The entries hold for the instrument they were made with: a change of units or
// geometry drops them.

#include "pointcloud/beam.h"
#include "pointcloud/tangents.h"

#include <cstddef>
#include <cstdint>

namespace tessel {

class prefetched_tangents {
public:
    static constexpr std::size_t capacity = 64;

    bool used_up() const { return next_ == count_; }
    bool full() const { return count_ == capacity; }

    // Adds a coming shot (ignored when full); compute() then takes the tangents.
    void add(std::uint32_t line_angle_count, std::uint32_t frame_angle_count, const shot_angles& angles)
    {
        if (full()) return;
        counts_[count_] = {line_angle_count, frame_angle_count};
        angles_[count_] = angles;
        halves_[2 * count_] = angles.mirror_half;
        halves_[2 * count_ + 1] = angles.frame_half;
        ++count_;
    }
    void compute()
    {
        tangents(halves_ + 2 * computed_, tangents_ + 2 * computed_, 2 * (count_ - computed_));
        computed_ = count_;
    }

    // The next entry's angles and tangents when it was made for these counts.
    bool take(std::uint32_t line_angle_count, std::uint32_t frame_angle_count, shot_angles& angles,
              tangent_pair& tangents)
    {
        if (next_ >= computed_ || counts_[next_].line != line_angle_count ||
            counts_[next_].frame != frame_angle_count) {
            clear();
            return false;
        }
        angles = angles_[next_];
        tangents = {tangents_[2 * next_], tangents_[2 * next_ + 1]};
        if (++next_ == count_) clear();
        return true;
    }

    void clear() { next_ = computed_ = count_ = 0; }

private:
    struct counts {
        std::uint32_t line, frame;
    };
    counts counts_[capacity];
    shot_angles angles_[capacity];
    double halves_[2 * capacity];
    double tangents_[2 * capacity];
    std::size_t count_ = 0;
    std::size_t computed_ = 0;
    std::size_t next_ = 0;
};

} // namespace tessel
