#pragma once
// One job's packets counted and followed through a point cloud of its own, so that
// the targets, shots and echoes are the ones that the library's point stream makes.

#include "stream_facts.h"

#include "pointcloud/pointcloud.h"

#include <array>
#include <map>

namespace tervox_info {

class job_census : public tessel::pointcloud {
public:
    job_census();

    // Counts the packet by its header's type, then hands it to the point cloud.
    void take(tessel::word* begin, tessel::word* end, bool cut_by_end_of_input);

    // The figures so far; name and description are the caller's.
    job_facts facts() const;

    void on_units(const tessel::units& packet) override;
    void on_units_1(const tessel::units_1& packet) override;
    void on_device_geometry(const tessel::device_geometry& packet) override;

protected:
    void on_shot() override;
    void on_shot_end() override;
    void on_target(std::uint32_t echo_position) override;

private:
    void count(tessel::word* begin, tessel::word* end);
    void add_to_extent(const tessel::target& t);
    std::uint64_t packets_of(unsigned type_index) const { return by_type_[type_index]; }

    std::array<std::uint64_t, tessel::type_count> by_type_{};
    // The packet taken last may be the decoder's own end of the job: see take.
    bool last_may_be_end_of_job_ = false;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t> unknown_;
    std::optional<unit_facts> units_;
    std::optional<geometry_facts> geometry_;
    std::uint64_t shots_ = 0;
    std::optional<double> previous_shot_time_;
    std::uint64_t time_steps_back_ = 0;
    std::uint64_t points_ = 0;
    std::uint32_t echoes_of_shot_ = 0;
    std::vector<std::uint64_t> echoes_per_shot_;
    std::optional<double> first_time_, last_time_;
    std::optional<bounds> box_;
};

} // namespace tervox_info
