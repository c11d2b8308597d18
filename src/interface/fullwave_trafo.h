#pragma once
// The handler of the full-waveform stream: the point cloud and the full-waveform
// extraction over one dispatcher, so that echoes found in the low-power waveform
// become targets of the shot that carried them.

#include "pointcloud/fullwave.h"
#include "pointcloud/pointcloud.h"

#include <cstdint>

namespace tessel {

class fullwave_trafo : public pointcloud, public fullwave {
public:
    fullwave_trafo();

    // A shot packet first reaches the point cloud, which starts the shot, and then
    // the extraction, whose echoes join that shot.
    void on_laser_shot(const laser_shot& packet) override;
    void on_laser_shot_2angles_rad(const laser_shot_2angles_rad& packet) override;
    // These only store angles for the laser_shot handler that the version walk (or
    // the expansion of packed frames) reaches next, so they extract nothing: their
    // echoes would otherwise join the previous shot, and the shot itself would
    // receive each echo once more through laser_shot.
    void on_laser_shot_1angle(const laser_shot_1angle& packet) override;
    void on_laser_shot_2angles(const laser_shot_2angles& packet) override;
    void on_laser_shot_6angles(const laser_shot_6angles& packet) override;

    // Waveform packets come before the shot that they belong to.
    void on_wfm_dg_lp(const wfm_dg_lp& packet) override;
    void on_wfm_dg_hp(const wfm_dg_hp& packet) override;
    void on_wfm_dg_shp(const wfm_dg_shp& packet) override;

    // A full-waveform record has been completed and not yet counted by a read: set
    // when a shot starts that waveform packets came before.
    bool record_ready = false;

protected:
    // Targets are computed, not collected.
    void on_target(std::uint32_t echo_position) override;

private:
    // The shot just started completes the record of the waveforms before it.
    void complete_record();

    bool waveform_since_shot_ = false;
};

} // namespace tessel
