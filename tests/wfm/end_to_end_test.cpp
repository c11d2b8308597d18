// A simulated scan with waveforms read through the exported functions with a waveform writer
// attached; the files are read back and compared with the simulated shots and with the
// waveform packets of the stream.

#include "interface/tervox.h"

#include "bpl/float_bits.h"
#include "connection/create_rconnection.h"
#include "framing/decoder_qvsmarker.h"
#include "packets/basic_packets.h"
#include "simulator/byte_sink.h"
#include "simulator/instrument.h"
#include "simulator/scanner_simulator.h"
#include "simulator/waveform_writer.h"
#include "support/temp_dir.h"
#include "support/tool_process.h"
#include "wfm/time_predictor.h"
#include "wfm_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using tervox_sim::waveform_writer;

// The waveform packets of a stream as they come, independent of the waveform handling.
class waveform_tap : public tessel::basic_packets {
public:
    struct data {
        unsigned sample_offset;
        unsigned channel;
        std::vector<std::uint16_t> samples;
    };
    // One waveform header with the data blocks that came after it and before the next header.
    struct header {
        std::uint32_t systime;
        std::uint16_t header_sample;
        std::uint32_t mark_index;
        std::uint32_t mark_fraction;
        std::vector<data> blocks;
    };
    std::vector<header> headers;

    void on_sbl_dg_header(const tessel::sbl_dg_header& p) override
    {
        headers.push_back({p.systime(), p.header_sample(), p.mark_index(), p.mark_fraction(), {}});
    }
    // A block carries no link to its shot here. It belongs to the latest header, so a header must
    // have come before the first data packet.
    void on_sbl_dg_data(const tessel::sbl_dg_data& p) override
    {
        data d{p.sample_offset(), p.channel(), {}};
        const auto s = p.samples();
        // With pad_last set, the final sample is only filler: 8 stored samples then count as 7.
        const std::size_t n = s.size() - (p.pad_last() ? 1 : 0);
        for (std::size_t i = 0; i < n; ++i) d.samples.push_back(s[i].value());
        headers.back().blocks.push_back(std::move(d));
    }

    void read(const std::string& path)
    {
        tessel::decoder_qvsmarker decoder(
            std::shared_ptr<tessel::basic_rconnection>(tessel::create_rconnection(path, "")));
        tessel::packet_range p;
        for (;;) {
            // The end shows only after a get, so it is tested before p is dispatched.
            decoder.get(p);
            if (decoder.end_reported()) return;
            dispatch(p.begin(), p.end());
        }
    }
};

// Reads all points of a stream with a waveform writer attached.
void read_with_waveform_writer(const std::string& stream, const std::string& wfm)
{
    point3dstream_handle h = nullptr;
    // A failed ASSERT leaves only this function, not the calling test, which then goes on to the
    // files. The writer is attached before the first read so that it sees the stream from its
    // start.
    ASSERT_EQ(tervox_point3dstream_open(stream.c_str(), 0, &h), 0);
    ASSERT_EQ(tervox_point3dstream_add_wave(h, wfm.c_str(), 1), 0);
    std::vector<float> xyz(3 * 4096);
    // The bound turns a reader that never reports the end into a finished loop instead of a
    // hanging test.
    for (int guard = 0; guard < 1000000; ++guard) {
        std::uint32_t got = 0;
        std::int32_t end_of_frame = 0;
        ASSERT_EQ(tervox_point3dstream_read(h, 4096, xyz.data(), nullptr, nullptr, &got, &end_of_frame), 0);
        // Zero points alone don't mean the end, since a frame can end without new points in this
        // call. Only zero points without an end of frame stop the loop.
        if (got == 0 && end_of_frame == 0) break;
    }
    EXPECT_EQ(tervox_point3dstream_close(h), 0);
}

// Passes an expected value through the 32, 24 encoding and back, so that it loses the same bits as
// the stored one and can be compared for equality.
double f32_of(double v) { return bpl::decode_float(bpl::encode_float(v, 32, 24), 32, 24); }

} // namespace

TEST(WaveformEndToEnd, EveryShotsWaveformArrivesWithItsTimeBeamAndSamples)
{
    tervox_test::temp_dir dir;
    const std::string stream = dir.file("scan.qvs");
    const std::string wfm = dir.file("scan.wfm");

    tervox_sim::scanner_config config;
    config.frames = 2;
    config.lines_per_frame = 10;
    config.shots_per_line = 150;
    config.facets = 3;
    config.waveforms = true;
    config.record_shots = true;
    // The start lies 150000 counts below the largest 32-bit value. A scan made much shorter might
    // end before the wrap and no longer test it.
    config.time_counter_start = 4294967295u - 150000; // the counter wraps during the scan
    tervox_sim::scanner_simulator sim(config);
    {
        tervox_sim::file_sink sink(stream);
        sim.run(sink);
        sink.close();
    }
    read_with_waveform_writer(stream, wfm);

    waveform_tap tap;
    tap.read(stream);
    const auto& shots = sim.shots();
    // From here on, index i means the same shot in the simulator, the tapped packets, the records
    // and the index, so all four sizes must agree before the loop.
    ASSERT_EQ(tap.headers.size(), shots.size());

    tervox_wfm::data_reader reader(wfm);
    const auto index = tervox_wfm::read_index(wfm + ".idx");
    std::vector<tervox_wfm::record> records;
    for (tervox_wfm::record r; reader.next(r);) records.push_back(r);
    ASSERT_EQ(records.size(), shots.size());
    ASSERT_EQ(index.entries.size(), shots.size());

    const tervox_wfm::file_header& h = reader.header();
    EXPECT_EQ(h.speed_of_light, static_cast<double>(waveform_writer::speed_of_light));
    EXPECT_EQ(h.sample_interval, static_cast<double>(waveform_writer::sample_interval));
    EXPECT_FALSE(h.pps_mode);
    EXPECT_EQ(h.num_facets, config.facets);
    EXPECT_EQ(h.t0, shots[0].time_seconds);
    EXPECT_EQ(h.r0, shots[0].time_seconds);
    for (unsigned c = 0; c < 3; ++c) {
        EXPECT_EQ(h.laser_origin[c], sim.mirror().laser_origin[c]);
        EXPECT_EQ(h.laser_direction[c], sim.mirror().laser_direction[c]);
        // This is a computed difference, so it gets a tolerance; the origin and direction above
        // must match exactly.
        EXPECT_NEAR(h.origin_minus_mirror_center[c], sim.mirror().laser_origin[c] - sim.mirror().mirror_center[c],
                    1e-7);
    }

    const auto& units = sim.units();
    const tervox_sim::beam_model beams(units, sim.mirror());
    const double pi = 3.141592653589793;
    const double si = waveform_writer::sample_interval;
    double data_only_drift = 0;
    for (std::size_t i = 0; i < shots.size(); ++i) {
        const auto& shot = shots[i];
        const auto& r = records[i];
        const auto& packets = tap.headers[i];
        // Ties the packet to the shot. If the two were out of step, all later comparisons of this
        // round would be meaningless.
        ASSERT_EQ(packets.systime, shot.systime);
        const double t = shot.time_seconds;
        // Times: the index to the picosecond (plus the rounding of a double of this size).
        ASSERT_NEAR(index.entries[i].time, t, 1.1e-12 + 2 * std::abs(t) * 0x1p-52) << i;
        ASSERT_EQ(index.entries[i].reference_time, index.entries[i].time);
        // Byte offset and bit together must name the very bit position at which the data reader
        // found the record, or the index could not be used to seek to it.
        ASSERT_EQ(bpl::bit_position(index.entries[i].byte_offset, index.entries[i].bit), r.position);
        data_only_drift = std::max(data_only_drift, std::abs(r.time - t));
        // Beam: facet and angles as the encoder counts give them (stored as truncated floats).
        ASSERT_EQ(r.facet, shot.facet) << i;
        // Counts since the facet began, less the offset, in unsigned arithmetic. With 1200 counts
        // per facet, a line count of 2500 and an offset of 30 this gives 100 - 30 = 70.
        const std::uint32_t w =
            shot.line_count % beams.counts_per_facet() - static_cast<std::uint32_t>(sim.mirror().line_angle_offset);
        // Converts counts to radians: 900 of 3600 counts give pi / 2. Keep the grouping of the
        // factors, because another order can round differently and the comparison is exact.
        ASSERT_EQ(r.line_angle, f32_of(2 * (w * (pi / units.line_circle_count)))) << i;
        ASSERT_EQ(r.frame_angle, f32_of(2 * (shot.frame_count * (pi / units.frame_circle_count)))) << i;
        ASSERT_FALSE(r.pps_locked);
        // Blocks: timing mark, header sample, then the data blocks of the stream in order.
        ASSERT_EQ(r.blocks.size(), 2 + packets.blocks.size()) << i;
        // One block besides those of the echoes: a shot with 2 echoes has 3 data packets and so 5
        // blocks in its record.
        ASSERT_EQ(packets.blocks.size(), 1 + shot.echo_count);
        // The fraction counts 1/4096 of a sample and is subtracted: index 10 with fraction 1024 is
        // 9.75 samples. Adding t here and subtracting it below is not idle, as it brings in the
        // rounding of a double of t's size before the cut to picoseconds.
        const double mark = (packets.mark_index - packets.mark_fraction / 4096.0) * si + t;
        EXPECT_EQ(r.blocks[0].channel, 3u);
        EXPECT_TRUE(r.blocks[0].words.empty());
        ASSERT_EQ(r.blocks[0].time_offset, tessel::truncated_picoseconds(mark - t)) << i;
        EXPECT_EQ(r.blocks[1].channel, 2u);
        EXPECT_EQ(r.blocks[1].time_offset, 0);
        // The single header sample comes back as eight equal ones, since compressed samples are
        // padded to a multiple of 8.
        ASSERT_EQ(r.blocks[1].samples, std::vector<std::uint16_t>(8, packets.header_sample));
        for (std::size_t k = 0; k < packets.blocks.size(); ++k) {
            const auto& in = packets.blocks[k];
            const auto& out = r.blocks[2 + k];
            // Every nonzero stream channel becomes 1 in the file; 2 and 3 are used by the two
            // blocks in front.
            ASSERT_EQ(out.channel, in.channel != 0 ? 1u : 0u);
            ASSERT_EQ(out.time_offset, tessel::truncated_picoseconds((in.sample_offset * si + t) - t));
            ASSERT_EQ(in.samples.size(), waveform_writer::block_samples);
            ASSERT_TRUE(out.decoded);
            std::vector<std::uint16_t> expected = in.samples;
            // A plain block keeps its exact sample count. A compressed one is filled with copies
            // of its last sample, so 60 samples would come back as 64.
            if (!out.plain)
                while (expected.size() % 8 != 0) expected.push_back(in.samples.back());
            ASSERT_EQ(out.samples, expected) << i << " block " << k;
        }
    }
    // The data file alone rebuilds the times from truncated residuals: a slow drift (reported,
    // not a failure); the index is exact.
    std::cout << "[ figures  ] " << records.size() << " records, data-only time drift up to " << data_only_drift * 1e12
              << " ps, data file " << std::filesystem::file_size(wfm) << " bytes\n";

    std::vector<tervox_wfm::record_summary> summaries;
    for (const auto& r : records) summaries.push_back(tervox_wfm::summary_of(r));
    const auto problems = tervox_wfm::compare_index(index, h, summaries);
    // The streamed message is evaluated only on failure, when problems has a first element, so
    // front() is not called on an empty list.
    EXPECT_TRUE(problems.empty()) << problems.front();
    const auto tool = tervox_test::run_tool("tervox-wfm", {"--summary", wfm});
    EXPECT_EQ(tool.exit_code, 0) << tool.err;
    EXPECT_NE(tool.out.find("records: " + std::to_string(shots.size())), std::string::npos) << tool.out;
}

TEST(WaveformEndToEnd, AWriterThatCannotOpenItsFileFailsAndKeepsTheEarlierOne)
{
    tervox_test::temp_dir dir;
    const std::string stream = dir.file("scan.qvs");
    const std::string wfm = dir.file("scan.wfm");
    tervox_sim::scanner_config config;
    config.frames = 1;
    config.lines_per_frame = 4;
    config.shots_per_line = 50;
    config.waveforms = true;
    config.record_shots = true;
    tervox_sim::scanner_simulator sim(config);
    {
        tervox_sim::file_sink sink(stream);
        sim.run(sink);
        sink.close();
    }
    point3dstream_handle h = nullptr;
    ASSERT_EQ(tervox_point3dstream_open(stream.c_str(), 0, &h), 0);
    // This writer opens its file and must stay attached through the three failed calls that
    // follow.
    ASSERT_EQ(tervox_point3dstream_add_wave(h, wfm.c_str(), 1), 0);
    const std::string nowhere = dir.file("missing/folder/x.wfm");
    // The cast is needed because the list's element type is deduced, and a bare nullptr would not
    // agree with the const char* entries. A null name is reported like an empty one.
    for (const char* name : {nowhere.c_str(), "", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(tervox_point3dstream_add_wave(h, name, 1), -1);
        char message[512] = {};
        std::uint32_t length = 0;
        ASSERT_EQ(tervox_get_last_error(message, sizeof message, &length), 0);
        EXPECT_EQ(std::string(message), "Could not open \"" + std::string(name ? name : "") + "\" for writing!");
    }
    std::vector<float> xyz(3 * 4096);
    for (int guard = 0; guard < 100000; ++guard) {
        std::uint32_t got = 0;
        std::int32_t end_of_frame = 0;
        ASSERT_EQ(tervox_point3dstream_read(h, 4096, xyz.data(), nullptr, nullptr, &got, &end_of_frame), 0);
        if (got == 0 && end_of_frame == 0) break;
    }
    EXPECT_EQ(tervox_point3dstream_close(h), 0);
    tervox_wfm::data_reader reader(wfm);
    std::size_t records = 0;
    for (tervox_wfm::record r; reader.next(r);) ++records;
    // A full set of records shows that the failed calls neither detached the first writer nor cut
    // its file short.
    EXPECT_EQ(records, sim.shots().size());
    EXPECT_EQ(tervox_wfm::read_index(wfm + ".idx").entry_count, sim.shots().size());
}
