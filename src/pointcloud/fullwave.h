#pragma once
// The full-waveform handler: keeps the most recent waveform of each of the three
// receiver channels and the range calibration, and on every shot packet extracts
// echoes from the low-power channel by peak detection. Each echo is handed, as a
// laser_echo_sw packet, to the most derived laser_echo_sw handler, so a class that
// also derives from the point cloud turns it into a target of the current shot.

#include "packets/basic_packets.h"

#include <cstddef>
#include <cstdint>

namespace tessel {

inline constexpr std::size_t max_waveform_samples = 8192;

// The most recent waveform packet of one receiver channel.
struct channel_buffer {
    std::uint8_t fine_offset = 0;
    std::uint8_t second_byte = 0; // carried by wfm_dg_shp only; 0 for the other channels
    std::uint16_t baseline = 0;
    std::uint16_t second_level = 0;
    std::uint16_t window_offset = 0;
    std::uint16_t fourth_level = 0;
    std::uint32_t sample_count = 0; // never above max_waveform_samples
    std::uint16_t samples[max_waveform_samples] = {};
};

class fullwave : public virtual basic_packets {
public:
    fullwave();

    void on_wfm_dg_lp(const wfm_dg_lp& packet) override;
    void on_wfm_dg_hp(const wfm_dg_hp& packet) override;
    void on_wfm_dg_shp(const wfm_dg_shp& packet) override;
    void on_range_calc(const range_calc& packet) override;
    void on_laser_shot(const laser_shot& packet) override;
    void on_laser_shot_1angle(const laser_shot_1angle& packet) override;
    void on_laser_shot_2angles(const laser_shot_2angles& packet) override;
    void on_laser_shot_2angles_rad(const laser_shot_2angles_rad& packet) override;

    // Peak detection stays off while the threshold is 0.
    void set_detection_threshold(std::uint32_t threshold) { detection_threshold_ = threshold; }
    void set_zero_range_sample(std::uint32_t sample) { zero_range_sample_ = sample; }
    std::uint32_t detection_threshold() const { return detection_threshold_; }
    std::uint32_t zero_range_sample() const { return zero_range_sample_; }

    double range_per_sample() const { return range_per_sample_; }
    std::uint32_t amplitude_divisor() const { return amplitude_divisor_; }

    const channel_buffer& low_power() const { return low_power_; }
    const channel_buffer& high_power() const { return high_power_; }
    const channel_buffer& super_high_power() const { return super_high_power_; }
    bool low_power_present() const { return low_power_present_ != 0; }
    bool high_power_present() const { return high_power_present_ != 0; }
    bool super_high_power_present() const { return super_high_power_present_ != 0; }

    // Waveform packets whose samples beyond the buffer's 8192 were dropped.
    std::uint64_t truncated_waveforms() const { return truncated_waveforms_; }

protected:
    // Finds the peaks of the low-power waveform and hands each as a laser_echo_sw
    // packet to the most derived handler; does nothing without a low-power waveform
    // or while the detection threshold is 0.
    void extract_echoes();

    // The echo of the peak at sample p: range and amplitude as a laser_echo_sw body.
    struct echo_record {
        word range = 0;
        word amplitude = 0; // bits 0 to 15
    };
    echo_record echo_at_peak(std::uint32_t p) const;

private:
    template <class View>
    void load_levels(channel_buffer& channel, const View& packet);
    template <class View>
    void load_samples(channel_buffer& channel, const View& packet);

    channel_buffer low_power_;
    channel_buffer high_power_;
    channel_buffer super_high_power_;
    std::uint8_t low_power_present_ = 0;
    std::uint8_t high_power_present_ = 0;
    std::uint8_t super_high_power_present_ = 0;

    double range_per_sample_ = 1.0;
    std::uint32_t amplitude_divisor_ = 1;
    std::uint16_t range_calc_field_4_ = 0; // carried by range_calc, not used
    std::uint16_t range_calc_field_5_ = 0; // carried by range_calc, not used
    std::uint32_t detection_threshold_ = 0;
    std::uint32_t zero_range_sample_ = 0;

    std::uint64_t truncated_waveforms_ = 0;
};

} // namespace tessel
