#pragma once
// Beams of shots still to come, computed together: the vector tan works on full
// lanes, and the beam arithmetic of one shot overlaps that of the next instead of
// waiting, shot by shot, behind the packets between them. A shot takes the next
// entry when its angle counts are the ones the entry was made for; otherwise the
// entries are dropped and the shot's own beam is computed. Either way a shot gets
// the same beam (see tangents.h). The entries hold for the instrument they were made
// with: a change of units or geometry drops them.

#include "pointcloud/beam.h"
#include "pointcloud/instrument_state.h"
#include "pointcloud/tangents.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tessel {

class prefetched_beams {
public:
    static constexpr std::size_t capacity = 64;

    bool used_up() const { return next_ == count_; }
    bool full() const { return count_ == capacity; }

    // Adds a coming shot (ignored when full); compute() then makes its beam.
    void add(std::uint32_t line_angle_count, std::uint32_t frame_angle_count)
    {
        if (full()) return;
        counts_[count_++] = {line_angle_count, frame_angle_count};
    }

    // The beams of the shots added since the last call.
    void compute(const instrument_state& instrument)
    {
        const std::size_t from = computed_;
        for (std::size_t i = from; i < count_; ++i) {
            angles_[i] = angles_of_shot(instrument, counts_[i].line, counts_[i].frame);
            halves_[2 * i] = angles_[i].mirror_half;
            halves_[2 * i + 1] = angles_[i].frame_half;
        }
        tangents(halves_ + 2 * from, tangents_ + 2 * from, 2 * (count_ - from));
        for (std::size_t i = from; i < count_; ++i)
            make_beam_of_angles(instrument, angles_[i], {tangents_[2 * i], tangents_[2 * i + 1]}, beams_[i]);
        computed_ = count_;
    }

    // The next entry's beam when it was made for these counts, else null. It stays
    // valid until the next compute(). (Read where it lies: a copy of it read back
    // at once stalls on the copy's stores.)
    const beam* take(std::uint32_t line_angle_count, std::uint32_t frame_angle_count)
    {
        if (next_ >= computed_ || counts_[next_].line != line_angle_count ||
            counts_[next_].frame != frame_angle_count) {
            clear();
            return nullptr;
        }
        const beam* b = &beams_[next_];
        if (++next_ == count_) clear();
        return b;
    }

    // Whether the next n entries are computed, for the counts that counts_of(i) gives
    // (a pair: line, frame) in turn.
    template <class Counts>
    bool next_are(std::size_t n, Counts counts_of) const
    {
        if (computed_ - next_ < n) return false;
        for (std::size_t i = 0; i < n; ++i) {
            const auto [line, frame] = counts_of(i);
            if (counts_[next_ + i].line != line || counts_[next_ + i].frame != frame) return false;
        }
        return true;
    }

    // Makes the next n entries (n at most the capacity) those of the counts that
    // counts_of(i) gives in turn, keeping the computed entries already made for the
    // first of them: they move to the front, and the others are added and computed.
    template <class Counts>
    void make_next(std::size_t n, Counts counts_of, const instrument_state& instrument)
    {
        std::size_t kept = 0;
        for (; kept < n && next_ + kept < computed_; ++kept) {
            const auto [line, frame] = counts_of(kept);
            if (counts_[next_ + kept].line != line || counts_[next_ + kept].frame != frame) break;
        }
        if (kept != 0 && next_ != 0) {
            std::copy(counts_ + next_, counts_ + next_ + kept, counts_);
            std::copy(beams_ + next_, beams_ + next_ + kept, beams_);
        }
        next_ = 0;
        count_ = computed_ = kept;
        for (std::size_t i = kept; i < n; ++i) {
            const auto [line, frame] = counts_of(i);
            add(line, frame);
        }
        compute(instrument);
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
    beam beams_[capacity];
    std::size_t count_ = 0;
    std::size_t computed_ = 0;
    std::size_t next_ = 0;
};

} // namespace tessel
