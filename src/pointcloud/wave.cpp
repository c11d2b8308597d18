/*
 * Turns waveform packets into shot_waveform records and joins each to its shot by time. A header
 * queues a record, data packets append sample blocks to the newest one, and on_shot_end takes
 * records from the oldest end. The join compares times exactly, so units and pulses must reach
 * wave_pps_ as well as the base class. Spent records and sample vectors go round through two
 * bounded spare lists.
 */
#include "pointcloud/wave.h"

#include <utility>

namespace tessel {

namespace {

// Channels of the blocks that wave makes itself.
constexpr std::uint32_t header_sample_channel = 2;
constexpr std::uint32_t timing_mark_channel = 3;
// Bounds of the memory kept for reuse.
constexpr std::size_t max_spare_records = 64;
constexpr std::size_t max_spare_sample_vectors = 512;

} // namespace

wave::wave(bool sync_to_pps) : pointcloud(sync_to_pps) {}

// Waveforms still queued are destroyed without being handed out.
wave::~wave() = default;

void wave::on_units(const units& packet)
{
    pointcloud::on_units(packet);
    wave_pps_.set_units(packet.time_unit(), 0.001);
}

void wave::on_pps_sync(const pps_sync& packet)
{
    pointcloud::on_pps_sync(packet);
    wave_pps_.pulse(packet.systime(), packet.reftime());
}

void wave::on_sbl_dg_parameters(const sbl_dg_parameters& packet)
{
    // Block times are computed on arrival, so new parameters affect only the headers and data
    // packets that follow.
    speed_of_light_ = packet.speed_of_light();
    sample_interval_ = packet.sample_interval();
    time_offset_ = packet.time_offset();
}

void wave::on_sbl_dg_header(const sbl_dg_header& packet)
{
    const pps_clock::reading t = wave_pps_.convert(packet.systime());
    record_ptr w = new_record();
    w->time = t.internal;
    w->reference_time = sync_to_pps() ? t.reference : t.internal;
    w->pps_locked = wave_pps_.synchronised() ? 1 : 0;

    sample_block& mark = new_block(*w);
    mark.channel = timing_mark_channel;
    // The mark lies mark_fraction / 4096 samples before sample mark_index.
    const double mark_samples = static_cast<double>(packet.mark_index()) - packet.mark_fraction() / 4096.0;
    // Index 10 with fraction 1024 gives 9.75 samples, at 2 ns each 19.5 ns after w->time, plus the
    // offset. The mark must be filled before the next new_block call, which may move the blocks
    // and leave this reference dangling.
    mark.time = mark_samples * sample_interval_ + w->time + time_offset_;

    sample_block& header_sample = new_block(*w);
    header_sample.channel = header_sample_channel;
    header_sample.time = w->time;
    header_sample.samples.push_back(packet.header_sample());

    pending_.push_back(std::move(w));
}

void wave::on_sbl_dg_data(const sbl_dg_data& packet) { add_data_block(packet, false); }

void wave::on_sbl_dg_data_compressed(const sbl_dg_data_compressed& packet) { add_data_block(packet, true); }

template <class View>
void wave::add_data_block(const View& packet, bool compressed)
{
    if (pending_waveforms() == 0) {
        ++dropped_data_packets_;
        return;
    }
    // take_oldest clears pending_ once its last slot is spent, so back() is a live record whenever
    // the count is not 0.
    shot_waveform& w = *pending_.back();
    sample_block& block = new_block(w);
    block.compressed = compressed ? 1 : 0;
    const auto sequence = packet.samples();
    std::size_t n = sequence.size();
    if (packet.pad_last() != 0 && n > 0) --n;
    // Two 16-bit elements per word from the body's second word on, the first in the low half.
    const word* words = packet.body_begin() + View::sequence_bit / 32;
    block.samples.resize(n);
    for (std::size_t i = 0; i < n; ++i) block.samples[i] = static_cast<std::uint16_t>(words[i / 2] >> (16 * (i % 2)));
    block.time = packet.sample_offset() * sample_interval_ + w.time;
    // Any non-zero channel becomes 1, which keeps data blocks apart from channels 2 and 3 made
    // here.
    block.channel = packet.channel() != 0 ? 1 : 0;
}

void wave::on_shot_end()
{
    pointcloud::on_shot_end();
    const double t = shot().internal_time;
    // Only the oldest record is looked at, so this relies on headers queued in time order; a
    // waveform later than the shot stays for a shot still to come.
    while (pending_waveforms() != 0 && t > pending_[first_pending_]->time) {
        recycle(take_oldest());
        ++unmatched_waveforms_;
    }
    while (pending_waveforms() != 0 && pending_[first_pending_]->time == t) {
        record_ptr w = take_oldest();
        w->beam_origin = shot().beam_origin;
        w->beam_direction = shot().beam_direction;
        w->facet = shot().facet;
        w->line_angle = shot().line_angle;
        w->frame_angle = shot().frame_angle;
        on_shot_waveform(*w);
        recycle(std::move(w));
    }
}

wave::record_ptr wave::take_oldest()
{
    record_ptr w = std::move(pending_[first_pending_++]);
    if (first_pending_ == pending_.size()) {
        pending_.clear(); // keeps the capacity
        first_pending_ = 0;
    } else if (first_pending_ >= 32 && first_pending_ * 2 >= pending_.size()) {
        // With 40 of 70 slots spent, 30 records move down. Waiting until half are spent means an
        // erase never moves more records than the slots it frees.
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(first_pending_));
        first_pending_ = 0;
    }
    return w;
}

sample_block& wave::new_block(shot_waveform& w)
{
    sample_block& block = w.blocks.emplace_back();
    if (!spare_samples_.empty()) {
        block.samples = std::move(spare_samples_.back());
        spare_samples_.pop_back();
    }
    return block;
}

wave::record_ptr wave::new_record()
{
    if (spare_records_.empty()) return std::make_unique<shot_waveform>();
    record_ptr w = std::move(spare_records_.back());
    spare_records_.pop_back();
    return w;
}

void wave::recycle(record_ptr w)
{
    for (sample_block& block : w->blocks) {
        if (spare_samples_.size() == max_spare_sample_vectors) break;
        block.samples.clear();
        spare_samples_.push_back(std::move(block.samples));
    }
    // With the list full, w is destroyed on return; its sample vectors were already saved above,
    // as far as their own list had room.
    if (spare_records_.size() == max_spare_records) return;
    // Moved out first, because resetting the record would otherwise give up the capacity of its
    // block vector.
    std::vector<sample_block> blocks = std::move(w->blocks);
    blocks.clear(); // keeps its capacity
    *w = shot_waveform{};
    w->blocks = std::move(blocks);
    spare_records_.push_back(std::move(w));
}

} // namespace tessel
