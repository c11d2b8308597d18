#pragma once
// Synthetic waveforms for simulated shots.
//
// Waveform blocks (sbl_dg): sbl_dg_parameters once; per shot an sbl_dg_header
// whose systime is the shot's (so the reader matches it with the shot), then one
// sbl_dg_data block on channel 0 with the outgoing pulse around the timing mark
// and one block on channel 1 per echo, its pulse centred at the mark plus the
// echo's round-trip time in samples. Blocks hold 25 samples with pad_last set.
//
// Full-waveform records: range_calc once; before every shot a wfm_dg_lp whose
// samples show a pulse for each echo, peaking at the echo's range counts divided
// by range_per_sample (window_offset and fine_offset 0, baseline level 100).

#include "simulator/instrument.h"
#include "simulator/packet_encoder.h"
#include "simulator/packet_headers.h"
#include "simulator/random.h"
#include "simulator/shot_records.h"

#include <array>
#include <span>
#include <vector>

namespace tervox_sim {

class waveform_writer {
public:
    static constexpr float speed_of_light = 299792458.0f;
    static constexpr float sample_interval = 1e-9f; // seconds per sample
    static constexpr unsigned block_samples = 25;
    static constexpr unsigned mark_index = 16;
    static constexpr std::uint16_t amplitude_divisor = 64;

    waveform_writer(packet_encoder& out, const packet_headers& headers, const instrument_units& units,
                    random_source& random);

    void write_parameters();
    void write_shot_waveform(const shot_record& shot, std::span<const echo_record> echoes, std::uint64_t shot_number);
    void write_range_calc();
    void write_fullwave(std::span<const echo_record> echoes);

    // Range counts per full-waveform sample, as range_calc carries it.
    float range_per_sample() const { return range_per_sample_; }

private:
    void write_block(unsigned channel, double center, double height);

    packet_encoder& out_;
    const packet_headers& headers_;
    random_source& random_;
    double metres_per_count_;
    float range_per_sample_;
    std::array<double, block_samples> pulse_{};
    std::vector<word> scratch_;
};

} // namespace tervox_sim
