/*
 * Fills zeroed word arrays through packet views laid over them, then hands each finished body to
 * the packet headers for encoding. Block shots and full-waveform shots are independent paths: the
 * first copies a pulse table prepared by the constructor, the second evaluates its pulses at
 * fractional peaks. One range_per_sample_ value serves both write_range_calc and write_fullwave,
 * which is what lets sample positions convert back to ranges.
 */
#include "simulator/waveform_writer.h"

#include "packets/packet_views.h"

#include <algorithm>
#include <cmath>

namespace tervox_sim {
namespace {

namespace type = tessel::type;

constexpr double sbl_baseline = 200;
constexpr std::uint16_t wfm_level = 100; // baseline / 16

// Clamps before narrowing, so a strong pulse flattens at 65535 instead of wrapping; 70000 would
// otherwise become 4464.
std::uint16_t sample_value(double v) { return static_cast<std::uint16_t>(std::clamp(std::lround(v), 0l, 65535l)); }

} // namespace

// out, headers and random are kept by reference and must outlive the writer. Halving the light
// path turns round-trip time into one-way range: a sample spans about 0.15 m, or 1499 counts with
// a range unit of 0.0001 m.
waveform_writer::waveform_writer(packet_encoder& out, const packet_headers& headers, const instrument_units& units,
                                 random_source& random)
    : out_(out), headers_(headers), random_(random), metres_per_count_(units.range_unit),
      range_per_sample_(static_cast<float>(speed_of_light * sample_interval / 2 / units.range_unit))
{
    const double center = (block_samples - 1) / 2.0;
    // Gaussian with a sigma of 2 samples: 1 at index 12, about 0.61 at 10 and 14.
    for (unsigned i = 0; i < block_samples; ++i) pulse_[i] = std::exp(-0.5 * (i - center) * (i - center) / 4.0);
    scratch_.reserve(8192 / 2 + 8);
}

void waveform_writer::write_parameters()
{
    std::array<word, 3> body{};
    tessel::sbl_dg_parameters v(body.data(), body.data() + body.size());
    v.set_speed_of_light(speed_of_light);
    v.set_sample_interval(sample_interval);
    v.set_time_offset(0.0f);
    headers_.write(out_, type::sbl_dg_parameters, body);
}

void waveform_writer::write_shot_waveform(const shot_record& shot, std::span<const echo_record> echoes,
                                          std::uint64_t shot_number)
{
    std::array<word, 4> header{};
    tessel::sbl_dg_header h(header.data(), header.data() + header.size());
    h.set_systime(shot.systime);
    h.set_field_1(static_cast<std::uint16_t>(shot_number));
    h.set_field_2(block_samples);
    h.set_field_3(static_cast<std::uint8_t>(1 + echoes.size()));
    h.set_header_sample(static_cast<std::uint16_t>(1800 + random_.below(64)));
    h.set_mark_fraction(random_.below(4096));
    h.set_mark_index(mark_index);
    headers_.write(out_, type::sbl_dg_header, header);
    write_block(0, mark_index, 3000);
    // About 6.67 samples per metre, counting the way out and back, so an echo at 10 m is centred
    // near 16 + 66.7 = 82.7.
    const double samples_per_metre = 2 / (speed_of_light * static_cast<double>(sample_interval));
    for (const echo_record& e : echoes)
        write_block(1, mark_index + e.range * metres_per_count_ * samples_per_metre, 200 + e.amplitude / 4.0);
}

// A block of block_samples samples (and one pad element) whose pulse peaks at center.
void waveform_writer::write_block(unsigned channel, double center, double height)
{
    const long first = std::max(0l, std::lround(center) - static_cast<long>(block_samples / 2));
    constexpr unsigned elements = block_samples + 1; // an odd count of samples and pad_last
    // One word of fields, then two samples per word: 26 elements make 14 words in all.
    std::array<word, 1 + elements / 2> body{};
    tessel::sbl_dg_data v(body.data(), body.data() + body.size());
    v.set_sample_offset(static_cast<std::uint16_t>(std::min(first, 65535l)));
    v.set_channel(static_cast<std::uint8_t>(channel));
    v.set_pad_last(1);
    const auto samples = v.samples();
    // The pulse's middle sits at round(center); near sample 0 the block starts later than that needs.
    const long lag = std::lround(center) - first - static_cast<long>(block_samples / 2);
    for (unsigned i = 0; i < block_samples; ++i) {
        // With center 5, first is 0 and lag is -7, so sample 5 reads pulse_[12], the peak; samples
        // outside the table get the plain baseline.
        const long j = static_cast<long>(i) - lag;
        samples[i].set_value(
            sample_value(sbl_baseline + (j >= 0 && j < static_cast<long>(block_samples) ? height * pulse_[j] : 0)));
    }
    headers_.write(out_, type::sbl_dg_data, body);
}

void waveform_writer::write_range_calc()
{
    std::array<word, 5> body{};
    tessel::range_calc v(body.data(), body.data() + body.size());
    v.set_range_per_sample(range_per_sample_);
    v.set_amplitude_divisor(amplitude_divisor);
    headers_.write(out_, type::range_calc, body);
}

void waveform_writer::write_fullwave(std::span<const echo_record> echoes)
{
    double last_peak = 0;
    for (const echo_record& e : echoes)
        last_peak = std::max(last_peak, e.range / static_cast<double>(range_per_sample_));
    // Rounded to even because two samples share a word, with room behind the last peak: 100.4
    // gives 117, then 116. No echoes give 64 samples, and a pulse beyond 8192 is cut off by the
    // loop below.
    const std::size_t n = std::min<std::size_t>(
        8192, std::max<std::size_t>(64, (static_cast<std::size_t>(last_peak) + 17) & ~std::size_t{1}));
    // Clears the previous shot's samples and leaves unset fields at zero.
    scratch_.assign(3 + n / 2, 0);
    tessel::wfm_dg_lp v(scratch_.data(), scratch_.data() + scratch_.size());
    v.set_baseline(16 * wfm_level);
    const auto samples = v.samples();
    for (std::size_t i = 0; i < n; ++i) samples[i].set_value(wfm_level);
    for (const echo_record& e : echoes) {
        const double peak = e.range / static_cast<double>(range_per_sample_);
        const double height = 50 + e.amplitude / 16.0;
        const long centre = std::lround(peak);
        for (long i = std::max(0l, centre - 4); i <= centre + 4 && i < static_cast<long>(n); ++i) {
            const double x = (static_cast<double>(i) - peak) / 1.5;
            const auto s = samples[static_cast<std::size_t>(i)];
            // Adding to the present value lets overlapping echoes sum.
            s.set_value(sample_value(s.value() + height * std::exp(-0.5 * x * x)));
        }
    }
    headers_.write(out_, type::wfm_dg_lp, scratch_);
}

} // namespace tervox_sim
