/*
 * Gathers a conversion's figures batch by batch and prints them as a report. A zero points_ marks
 * both the first batch in add() and, in print(), a summary whose frames, box and times hold
 * nothing.
 */
#include "conversion_summary.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace tervox_convert {

void conversion_summary::add(const point_batch& batch, std::uint64_t frame)
{
    if (batch.count == 0) return;
    // Seeded from the first point, not from 0: points between 5 and 7 m would otherwise give a box
    // from 0 to 7.
    if (points_ == 0) {
        first_frame_ = frame;
        first_time_ = last_time_ = batch.times[0];
        for (int k = 0; k < 3; ++k) low_[k] = high_[k] = batch.xyz[k];
    }
    last_frame_ = frame;
    for (std::uint32_t i = 0; i < batch.count; ++i) {
        for (int k = 0; k < 3; ++k) {
            // Coordinates lie as x, y, z in turn: y of point 2 is at 3 * 2 + 1 = 7.
            const double v = batch.xyz[3 * std::size_t{i} + k];
            low_[k] = std::min(low_[k], v);
            high_[k] = std::max(high_[k], v);
        }
        first_time_ = std::min(first_time_, batch.times[i]);
        last_time_ = std::max(last_time_, batch.times[i]);
    }
    points_ += batch.count;
}

void conversion_summary::print(std::ostream& out, const std::string& uri, const char* format) const
{
    char line[256];
    out << "stream:       " << uri << "\n";
    if (jobs_ != 0) out << "jobs:         " << jobs_ << ", read job by job\n";
    out << "points:       " << points_ << "\n";
    if (points_ == 0) {
        out << "frames:       0\n";
    } else {
        // Both ends count, frames without points between them too: 3 to 7 gives 5.
        out << "frames:       " << last_frame_ - first_frame_ + 1 << " (" << first_frame_ << " to " << last_frame_
            << ")\n";
        std::snprintf(line, sizeof line, "bounding box: x %.3f .. %.3f m, y %.3f .. %.3f m, z %.3f .. %.3f m\n",
                      low_[0], high_[0], low_[1], high_[1], low_[2], high_[2]);
        out << line;
        // The stamps are nanoseconds. The span is subtracted as integers, before a double can
        // round large stamps.
        std::snprintf(line, sizeof line, "time span:    %.9f .. %.9f s (%.9f s)\n",
                      static_cast<double>(first_time_) / 1e9, static_cast<double>(last_time_) / 1e9,
                      static_cast<double>(last_time_ - first_time_) / 1e9);
        out << line;
    }
    if (outputs_.empty()) out << "output:       none (no points)\n";
    for (const std::string& output : outputs_) out << "output:       " << output << " (" << format << ")\n";
}

} // namespace tervox_convert
