#pragma once
// What a conversion wrote: points, frames, bounding box and time span, and whether
// the input was damaged.

#include "point_source.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace tervox_convert {

using tervox_tools::point_batch;

class conversion_summary {
public:
    void add(const point_batch& batch, std::uint64_t frame);
    std::uint64_t points() const { return points_; }
    // A stream read job by job: how many jobs it numbered.
    void set_jobs(std::size_t jobs) { jobs_ = jobs; }
    void set_outputs(std::vector<std::string> paths) { outputs_ = std::move(paths); }
    // Reads failed and were read past, or the recording was cut short.
    void set_input_damaged() { input_damaged_ = true; }
    bool input_damaged() const { return input_damaged_; }
    void print(std::ostream& out, const std::string& uri, const char* format) const;

private:
    std::uint64_t points_ = 0;
    std::uint64_t first_frame_ = 0, last_frame_ = 0;
    double low_[3] = {0, 0, 0}, high_[3] = {0, 0, 0};
    std::uint64_t first_time_ = 0, last_time_ = 0;
    std::size_t jobs_ = 0;
    std::vector<std::string> outputs_;
    bool input_damaged_ = false;
};

} // namespace tervox_convert
