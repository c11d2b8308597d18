#include "interface/fullwave_trafo.h"

namespace tessel {

fullwave_trafo::fullwave_trafo() : pointcloud(false) {}

void fullwave_trafo::on_laser_shot(const laser_shot& packet)
{
    pointcloud::on_laser_shot(packet);
    extract_echoes();
    complete_record();
}

void fullwave_trafo::on_laser_shot_2angles_rad(const laser_shot_2angles_rad& packet)
{
    pointcloud::on_laser_shot_2angles_rad(packet);
    extract_echoes();
    complete_record();
}

void fullwave_trafo::on_laser_shot_1angle(const laser_shot_1angle& packet) { pointcloud::on_laser_shot_1angle(packet); }

void fullwave_trafo::on_laser_shot_2angles(const laser_shot_2angles& packet)
{
    pointcloud::on_laser_shot_2angles(packet);
}

void fullwave_trafo::on_laser_shot_6angles(const laser_shot_6angles& packet)
{
    pointcloud::on_laser_shot_6angles(packet);
    complete_record();
}

void fullwave_trafo::on_wfm_dg_lp(const wfm_dg_lp& packet)
{
    fullwave::on_wfm_dg_lp(packet);
    waveform_since_shot_ = true;
}

void fullwave_trafo::on_wfm_dg_hp(const wfm_dg_hp& packet)
{
    fullwave::on_wfm_dg_hp(packet);
    waveform_since_shot_ = true;
}

void fullwave_trafo::on_wfm_dg_shp(const wfm_dg_shp& packet)
{
    fullwave::on_wfm_dg_shp(packet);
    waveform_since_shot_ = true;
}

void fullwave_trafo::complete_record()
{
    if (!waveform_since_shot_) return;
    record_ready = true;
    waveform_since_shot_ = false;
}

// The reported position is dropped, since the extraction supplies the targets.
void fullwave_trafo::on_target(std::uint32_t) {}

} // namespace tessel
