/*
 * Routes a shot packet to the point cloud and then to the echo extraction within the same call,
 * while the two angle-only handlers stop after the point cloud.
 */
#include "interface/fullwave_trafo.h"

namespace tessel {

fullwave_trafo::fullwave_trafo() : pointcloud(false) {}

void fullwave_trafo::on_laser_shot(const laser_shot& packet)
{
    pointcloud::on_laser_shot(packet);
    extract_echoes();
}

void fullwave_trafo::on_laser_shot_2angles_rad(const laser_shot_2angles_rad& packet)
{
    pointcloud::on_laser_shot_2angles_rad(packet);
    extract_echoes();
}

void fullwave_trafo::on_laser_shot_1angle(const laser_shot_1angle& packet) { pointcloud::on_laser_shot_1angle(packet); }

void fullwave_trafo::on_laser_shot_2angles(const laser_shot_2angles& packet)
{
    pointcloud::on_laser_shot_2angles(packet);
}

// The reported position is dropped, since the extraction supplies the targets.
void fullwave_trafo::on_target(std::uint32_t) {}

} // namespace tessel
