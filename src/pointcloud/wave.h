#pragma once
// Collects the sampled echo waveforms that some instruments send beside the point data: a
// waveform header opens the waveform of one shot, the waveform data packets after it add
// blocks of 16-bit samples. Each waveform is matched with the shot whose time counter it
// carries, gets that shot's beam, and is handed to the derived class through
// on_shot_waveform when the shot completes.

#include "pointcloud/pointcloud.h"
#include "pointcloud/pps_clock.h"
#include "pointcloud/shot_waveform.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tessel {

class wave : public pointcloud {
public:
    explicit wave(bool sync_to_pps);
    ~wave() override;

    void on_units(const units& packet) override;
    void on_pps_sync(const pps_sync& packet) override;
    void on_sbl_dg_parameters(const sbl_dg_parameters& packet) override;
    void on_sbl_dg_header(const sbl_dg_header& packet) override;
    void on_sbl_dg_data(const sbl_dg_data& packet) override;
    void on_sbl_dg_data_compressed(const sbl_dg_data_compressed& packet) override;

    // A waveform matched with its shot; the record is destroyed when this returns.
    virtual void on_shot_waveform(shot_waveform& w) = 0;

    // Not used here: state for the derived class (sbl_dg_parameters sets them).
    double speed_of_light() const { return speed_of_light_; }
    double sample_interval() const { return sample_interval_; } // seconds per sample
    double time_offset() const { return time_offset_; } // seconds

    // The clock of the waveform headers; it sees the same units and pulses as the shots' clock.
    const pps_clock& wave_pps() const { return wave_pps_; }
    // Waveforms waiting for the completion of their shot, oldest first.
    std::size_t pending_waveforms() const { return pending_.size() - first_pending_; }
    // Waveform data packets that came with no waveform open (before any waveform header, or
    // after its waveform was handed out or dropped); their samples are lost.
    std::uint64_t dropped_data_packets() const { return dropped_data_packets_; }
    // Waveforms dropped because a later shot completed before theirs did.
    std::uint64_t unmatched_waveforms() const { return unmatched_waveforms_; }

protected:
    // Hands out the waveforms of the completed shot and drops those older than it.
    void on_shot_end() override;

private:
    using record_ptr = std::unique_ptr<shot_waveform>;

    template <class View>
    void add_data_block(const View& packet, bool compressed);
    sample_block& new_block(shot_waveform& w);
    record_ptr new_record();
    // The oldest pending waveform, taken out of the queue.
    record_ptr take_oldest();
    // Keeps a record's memory for the next waveforms.
    void recycle(record_ptr r);

    double speed_of_light_ = 3e8;
    double sample_interval_ = 2e-9;
    double time_offset_ = 0.0;
    pps_clock wave_pps_;
    // The queue: pending_[first_pending_] is the oldest; the slots before it are spent.
    // A vector, not a deque, so that a queue of bounded length stops allocating.
    std::vector<record_ptr> pending_;
    std::size_t first_pending_ = 0;
    std::uint64_t dropped_data_packets_ = 0;
    std::uint64_t unmatched_waveforms_ = 0;
    // Spent records and sample vectors, reused so that the steady state allocates nothing.
    std::vector<record_ptr> spare_records_;
    std::vector<std::vector<std::uint16_t>> spare_samples_;
};

} // namespace tessel
