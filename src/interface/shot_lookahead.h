#pragma once
// Looks ahead in the words of a stream for shot packets, so that the point cloud
// computes their beams in one batch before their turn comes. Only a guess: what
// the packets do when they are dispatched decides, and a shot that does not come as
// announced gets its own beam.

#include "packets/basic_buffer.h"
#include "pointcloud/pointcloud.h"

namespace tessel {

// Announces the shot packets (laser_shot_2angles and laser_shot_2angles_rad) that
// begin in [begin, end) to the cloud until it expects no more; returns where it
// stopped.
const basic_buffer::word* announce_shots(pointcloud& cloud, const basic_buffer::word* begin,
                                         const basic_buffer::word* end);

} // namespace tessel
