#pragma once
// Point clouds of the point and job streams: each target becomes a buffered point,
// and a frame_stop packet marks the end of a frame for the next read to report.

#include "interface/point_queue.h"
#include "interface/point_record.h"
#include "pointcloud/pointcloud.h"

#include <cstdint>

namespace tessel {

class point_buffering_trafo : public pointcloud {
public:
    // none_as_bit4: a none target (echo position 4) sets flag bit 4 (point stream) or nothing (job stream).
    point_buffering_trafo(bool sync_to_pps, bool none_as_bit4);

    void on_frame_stop(const frame_stop& packet) override;

    bool end_of_frame = false;
    point_queue points;

protected:
    void on_target(std::uint32_t echo_position) override;

private:
    bool none_as_bit4_;
};

class point3dstream_trafo : public point_buffering_trafo {
public:
    explicit point3dstream_trafo(bool sync_to_pps) : point_buffering_trafo(sync_to_pps, true) {}
};

class qvsstream_trafo : public point_buffering_trafo {
public:
    explicit qvsstream_trafo(bool sync_to_pps) : point_buffering_trafo(sync_to_pps, false) {}
};

} // namespace tessel
