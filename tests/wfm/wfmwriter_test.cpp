// The waveform file writer: file layouts pinned bit by bit, the life of its files, the limits
// of the record fields, and round trips through the reader.

#include "wfm/wfmwriter.h"

#include "bpl/float_bits.h"
#include "support/temp_dir.h"
#include "wfm/wfm_format.h"
#include "wfm_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

using namespace tessel;
using tervox_test::read_file;
using tervox_test::temp_dir;

namespace {

namespace fs = std::filesystem;

// Gives both clocks the same time, so a test that needs them apart sets reference_time afterwards.
// The fields not set here keep their defaults.
shot_waveform waveform_at(double t, std::vector<sample_block> blocks = {})
{
    shot_waveform w;
    w.time = t;
    w.reference_time = t;
    w.blocks = std::move(blocks);
    return w;
}

// With compressed set, samples holds instrument words, which the writer stores as they came
// instead of encoding them.
sample_block block_of(double time, std::uint32_t channel, std::vector<std::uint16_t> samples, bool compressed = false)
{
    sample_block b;
    b.time = time;
    b.channel = channel;
    b.compressed = compressed ? 1 : 0;
    b.samples = std::move(samples);
    return b;
}

// The iterator pair keeps all 32 bytes whatever their values; a conversion from a plain character
// pointer would stop at a zero byte.
std::string magic_text(const std::array<unsigned char, 32>& magic) { return std::string(magic.begin(), magic.end()); }

// Bits of a file from a bit position, as '0' and '1' in stream order.
std::string bits_at(const std::string& file, std::int64_t bit, unsigned count)
{
    std::string s;
    for (unsigned k = 0; k < count; ++k) {
        const auto at = static_cast<std::size_t>(bit + k);
        // Bit 0 of a byte is its least significant one: stream bit 10 is bit 2 of byte 1. The
        // index into the file is not checked, so the caller keeps the range inside it.
        s += ((static_cast<unsigned char>(file[at / 8]) >> (at % 8)) & 1) ? '1' : '0';
    }
    return s;
}

// Reads the whole file through the reader. The header is copied out only if the caller passes a
// place for it, and each record is copied before next() fills r again.
std::vector<tervox_wfm::record> read_records(const std::string& path, tervox_wfm::file_header* header = nullptr)
{
    tervox_wfm::data_reader reader(path);
    if (header) *header = reader.header();
    std::vector<tervox_wfm::record> records;
    tervox_wfm::record r;
    while (reader.next(r)) records.push_back(r);
    return records;
}

// Supplies paths only; the tests create their own writers, because how a writer is opened and
// ended is part of what they check.
class WfmWriter : public ::testing::Test {
protected:
    temp_dir dir;
    std::string path = dir.file("scan.wfm");
    std::string index_path = path + ".idx";
};

} // namespace

TEST_F(WfmWriter, FilesWithoutRecordsHoldTheirMagicAndAnEmptyIndex)
{
    {
        wfmwriter writer(path, true);
        ASSERT_TRUE(writer.is_open());
        // The writer is destroyed right after finish(), so the reads below also show that
        // destruction then leaves the files in place.
        writer.finish();
    }
    // The header carries the first record's times, so without a record there is nothing to fill it
    // with and the file is its 32-byte magic alone.
    EXPECT_EQ(read_file(path), magic_text(wfm_format::data_magic));
    // Index: magic ending 82, entry size 163, count 0.
    EXPECT_EQ(read_file(index_path), magic_text(wfm_format::index_magic) + std::string("\xA3\0\0\0\0\0\0\0", 8));
    EXPECT_EQ(wfm_format::data_magic[31], 0x80);
    EXPECT_EQ(read_file(path).substr(8, 8), "Quorvant");
}

// Builds the expected bits field by field, without the reader. A changed field width or order
// fails here even if writer and reader were changed together and the round trips still passed.
TEST_F(WfmWriter, FirstRecordIsPinnedBitByBit)
{
    {
        wfmwriter writer(path, true);
        // The mark 2^-30 s after the record: 931.32 ps, exactly representable at 12.5 s.
        shot_waveform w =
            waveform_at(12.5, {block_of(12.5 + std::ldexp(1.0, -30), 3, {}), block_of(12.5, 2, {100, 100, 100})});
        // 0.1 has no exact 32-bit form: rounding to nearest would give 0x3DCCCCCD, so the expected
        // 0x3DCCCCCC shows that the writer truncates.
        w.line_angle = 0.1;
        w.frame_angle = -2.0;
        w.pps_locked = 1;
        w.facet = 5;
        writer.on_shot_waveform(w);
        writer.finish();
        EXPECT_EQ(writer.record_count(), 1u);
    }
    const std::string file = read_file(path);
    // Header after the magic: texts "", "", "UNKNOWN" (80 bits), two f64, 4 bits of PPS mode
    // and facet count 1, t0 and r0, 9 geometry f64 and one facet of 10 f64.
    const std::int64_t header = 256;
    EXPECT_EQ(file.substr(32, 10), std::string("\0\0UNKNOWN\0", 10));
    EXPECT_EQ(bits_at(file, header + 80 + 128, 4), "0100"); // PPS mode 0, 1 facet
    // The sum is 1812 bits, so the record starts at bit 4 of byte 226. Records follow the header
    // without alignment, and this start would expose a writer that pads to whole bytes.
    const std::int64_t record = header + 80 + 128 + 4 + 128 + 576 + 640;
    // A zero residual is a single bit: the code stores the zigzag value plus 1, and n = 1 has no
    // groups in front of its end bit. The same holds for the zero block offset further down.
    std::string expected = "0"
                           "0"; // residuals 0, 0
    for (unsigned k = 0; k < 32; ++k) expected += ((0x3DCCCCCCu >> k) & 1) ? '1' : '0'; // 0.1 truncated
    for (unsigned k = 0; k < 32; ++k) expected += ((0xC0000000u >> k) & 1) ? '1' : '0'; // -2.0
    expected += "1"
                "101"
                "01000"; // pps_locked, facet 5, 2 blocks
    // Mark block: 931 ps, zigzag 1862, n = 1863 (11 bits): groups 3 (11), 10 (1010), 1863
    // (1, then bits 0-9 least significant first), end bit; channel 3; no words.
    expected += "11"
                "1010"
                "11110001011"
                "0"
                "11" +
                std::string(14, '0');
    // Header sample block: offset 0, channel 2, 5 words: 0x0648 then zeros (72 bits).
    expected += "0"
                "01"
                "10100000000000";
    for (unsigned k = 0; k < 16; ++k) expected += ((0x0648u >> k) & 1) ? '1' : '0';
    expected += std::string(64, '0');
    // The file is padded to whole bytes only at its end: 1812 + 206 bits make 2018, so 253 bytes.
    // The check comes before the comparison so that bits_at stays inside the file.
    ASSERT_EQ(static_cast<std::int64_t>(file.size()) * 8,
              (record + static_cast<std::int64_t>(expected.size()) + 7) / 8 * 8);
    EXPECT_EQ(bits_at(file, record, static_cast<unsigned>(expected.size())), expected);

    // The index entry: exactly t0 twice, then the record's byte and bit.
    const std::string index = read_file(index_path);
    // One entry of 163 bits takes 21 bytes after the 40-byte head, 61 in total.
    ASSERT_EQ(index.size(), 40u + (163 + 7) / 8);
    EXPECT_EQ(index.substr(36, 4), std::string("\1\0\0\0", 4));
    EXPECT_EQ(std::bit_cast<double>(
                  bpl::little_endian::unpack(reinterpret_cast<const unsigned char*>(index.data()) + 40, 64)),
              12.5);
    EXPECT_EQ(std::bit_cast<double>(
                  bpl::little_endian::unpack(reinterpret_cast<const unsigned char*>(index.data()) + 48, 64)),
              12.5);
    std::string position;
    // The entry splits the bit position into a 32-bit byte offset and a 3-bit remainder, here 226
    // and 4. Both follow the two 64-bit times, hence bit 320 + 128.
    for (unsigned k = 0; k < 32; ++k) position += (((record / 8) >> k) & 1) ? '1' : '0';
    for (unsigned k = 0; k < 3; ++k) position += (((record % 8) >> k) & 1) ? '1' : '0';
    EXPECT_EQ(bits_at(index, 320 + 128, 35), position);
}

TEST_F(WfmWriter, ConstantRateNeedsNoResidualFromTheThirdRecord)
{
    const double t0 = 100.000123;
    const double step = 3.3e-6;
    {
        wfmwriter writer(path, true);
        for (int i = 0; i < 500; ++i) {
            shot_waveform w = waveform_at(t0 + i * step);
            writer.on_shot_waveform(w);
        }
        writer.finish();
    }
    tervox_wfm::file_header header;
    const auto records = read_records(path, &header);
    ASSERT_EQ(records.size(), 500u);
    EXPECT_EQ(header.t0, t0);
    EXPECT_EQ(records[0].time_residual, 0);
    EXPECT_EQ(records[0].time, t0);
    // Starts at 2 because the predictor needs two records to know the rate. The reference times
    // equal the times here, so their residuals must vanish as well.
    for (std::size_t i = 2; i < records.size(); ++i) {
        ASSERT_EQ(records[i].time_residual, 0) << i;
        ASSERT_EQ(records[i].reference_time_residual, 0) << i;
    }
    // A record of no blocks ends after its 5-bit block count: 2 + 64 + 1 + 3 + 5 bits.
    EXPECT_EQ(records[3].position.bits() - records[2].position.bits(), 75);
    const auto index = tervox_wfm::read_index(index_path);
    EXPECT_EQ(index.entry_count, 500u);
    EXPECT_EQ(index.entries[0].time, t0);
    for (std::size_t i = 0; i < records.size(); ++i)
        ASSERT_NEAR(index.entries[i].time, t0 + static_cast<double>(i) * step, 1e-12 + 1e-13) << i;
    std::vector<tervox_wfm::record_summary> summaries;
    for (const auto& r : records) summaries.push_back(tervox_wfm::summary_of(r));
    // compare_index returns a list of problems, so an empty list means that times, positions and
    // count agree.
    EXPECT_TRUE(tervox_wfm::compare_index(index, header, summaries).empty());
}

TEST_F(WfmWriter, WithoutIndexNoIdxFileAppears)
{
    {
        wfmwriter writer(path, false);
        EXPECT_TRUE(writer.is_open());
        shot_waveform w = waveform_at(1.0);
        writer.on_shot_waveform(w);
        writer.finish();
    }
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(fs::exists(index_path));
    EXPECT_EQ(read_records(path).size(), 1u);
}

TEST_F(WfmWriter, DestructionWithoutFinishLeavesNoFiles)
{
    for (const bool with_index : {false, true}) {
        {
            wfmwriter writer(path, with_index);
            for (int i = 0; i < 2000; ++i) { // more than one buffer of data
                shot_waveform w = waveform_at(i * 1e-3, {block_of(i * 1e-3, 0, std::vector<std::uint16_t>(40, 7))});
                writer.on_shot_waveform(w);
            }
            // While it is being written, the data file already stands under its final name, so
            // giving up has to delete it and not merely leave out a last step.
            EXPECT_TRUE(fs::exists(path));
        }
        EXPECT_FALSE(fs::exists(path));
        EXPECT_FALSE(fs::exists(index_path));
    }
    // Looks at the whole folder, so a leftover under another name would be found too.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(WfmWriter, FilesThatCannotBeOpened)
{
    const std::string nowhere = dir.file("no/such/folder/scan.wfm");
    {
        // The writer itself keeps working with failed streams and writes nothing.
        wfmwriter writer(nowhere, true);
        // The constructor reports a failed open through is_open() and does not throw; create(),
        // checked below, turns the same failure into an exception.
        EXPECT_FALSE(writer.is_open());
        shot_waveform w = waveform_at(1.0);
        writer.on_shot_waveform(w);
        EXPECT_TRUE(writer.data_stream().fail());
    }
    // Returns "no error" when nothing is thrown, so a missing exception shows up as a readable
    // mismatch in the comparisons below.
    const auto message_of = [](const std::string& p, bool index) {
        try {
            wfmwriter::create(p, index);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message_of(nowhere, false), "Could not open \"" + nowhere + "\" for writing!");
    EXPECT_EQ(message_of("", true), "Could not open \"\" for writing!");
    EXPECT_EQ(message_of(dir.path().string(), false), "Could not open \"" + dir.path().string() + "\" for writing!");

    // A folder in the index file's place: the data file that was opened is not left behind.
    fs::create_directory(index_path);
    EXPECT_EQ(message_of(path, true), "Could not open \"" + index_path + "\" for writing!");
    EXPECT_FALSE(fs::exists(path));
    // The failed attempt must not block the path. The folder in the index file's place does no
    // harm now, as no index is asked for.
    EXPECT_NE(wfmwriter::create(path, false), nullptr);
}

TEST_F(WfmWriter, KnowsItsOwnFiles)
{
    auto writer = wfmwriter::create(path, true);
    EXPECT_TRUE(writer->writes_to(path));
    EXPECT_TRUE(writer->writes_to(index_path));
    // The same file spelled differently: comparing the path texts would miss it.
    EXPECT_TRUE(writer->writes_to(dir.path().string() + "/./scan.wfm"));
    EXPECT_FALSE(writer->writes_to(dir.file("other.wfm")));
    writer->finish();
    // After finish() the writer no longer claims the path, so the finished file is free for other
    // use.
    EXPECT_FALSE(writer->writes_to(path));
}

TEST_F(WfmWriter, FieldLimitsSplitInsteadOfOverflowing)
{
    std::vector<sample_block> blocks;
    // The sample value is the block's number, which lets the checks below see where a block ended
    // up after the split.
    for (int k = 0; k < 40; ++k) blocks.push_back(block_of(1.0 + k * 1e-6, 0, {static_cast<std::uint16_t>(k)}));
    std::vector<std::uint16_t> long_samples(20000);
    for (std::size_t i = 0; i < long_samples.size(); ++i) long_samples[i] = static_cast<std::uint16_t>(i % 1000);
    std::vector<std::uint16_t> long_words(20000, 0xABCD);
    {
        wfmwriter writer(path, true);
        shot_waveform many = waveform_at(1.0, blocks);
        // The facet field has 3 bits. 9 must be stored as the largest value, 7; keeping just the
        // low bits would turn it into 1.
        many.facet = 9;
        writer.on_shot_waveform(many);
        shot_waveform big = waveform_at(2.0, {block_of(2.0, 1, long_samples), block_of(2.5, 0, long_words, true)});
        writer.on_shot_waveform(big);
        writer.finish();
        // Two calls give three records: the count is of records in the file, not of waveforms
        // handed in.
        EXPECT_EQ(writer.record_count(), 3u);
    }
    const auto records = read_records(path);
    ASSERT_EQ(records.size(), 3u);
    // 40 blocks: 31 in the first record, 9 in a second one with the same times and facet 7.
    ASSERT_EQ(records[0].blocks.size(), 31u);
    ASSERT_EQ(records[1].blocks.size(), 9u);
    EXPECT_EQ(records[0].facet, 7u);
    EXPECT_EQ(records[1].facet, 7u);
    EXPECT_NEAR(records[1].time, 1.0, 1e-12);
    EXPECT_EQ(records[1].blocks[8].samples.at(0), 39);
    // The offset counts from the record's time, so in the second record it is still 39
    // microseconds and does not restart at the split.
    EXPECT_EQ(records[1].blocks[8].time_offset, truncated_picoseconds((1.0 + 39 * 1e-6) - 1.0));

    // 20000 samples: blocks of 13104 and 6896, the second 13104 sample intervals later;
    // 20000 instrument words: 16383 and 3617 with the block's time.
    const auto& b = records[2].blocks;
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(b[0].samples.size(), 13104u);
    // 13104 intervals of 2 ns are 26.208 microseconds. The sum and difference around 2.0 are kept
    // in the expectation because their rounding can move the truncated value by a picosecond.
    EXPECT_EQ(b[1].time_offset, truncated_picoseconds(2.0 + 13104 * 2e-9 - 2.0));
    std::vector<std::uint16_t> joined(b[0].samples);
    // Only 6896 samples are taken from the second block, as decoding can return repeated last
    // values after them.
    joined.insert(joined.end(), b[1].samples.begin(), b[1].samples.begin() + 6896);
    EXPECT_EQ(joined, long_samples);
    // 16383 is the largest count that the 14-bit word field can hold.
    EXPECT_EQ(b[2].words.size(), 16383u);
    EXPECT_EQ(b[3].words.size(), 3617u);
    EXPECT_EQ(b[2].time_offset, b[3].time_offset);
    EXPECT_EQ(b[3].words[0], 0xABCD);
}

TEST_F(WfmWriter, WideJumpsAreStoredPlainly)
{
    {
        wfmwriter writer(path, false);
        shot_waveform w = waveform_at(1.0, {block_of(1.0, 2, {40000}), block_of(1.0, 0, {0, 30000, 0, 30000, 5})});
        writer.on_shot_waveform(w);
        writer.finish();
    }
    const auto records = read_records(path);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].blocks[0].plain);
    // The plain form puts a zero word in front of the sample, and it adds no filling: one sample
    // in, one sample out.
    EXPECT_EQ(records[0].blocks[0].words, (std::vector<std::uint16_t>{0, 40000}));
    EXPECT_EQ(records[0].blocks[0].samples, (std::vector<std::uint16_t>{40000}));
    EXPECT_EQ(records[0].blocks[1].samples, (std::vector<std::uint16_t>{0, 30000, 0, 30000, 5}));
}

TEST_F(WfmWriter, RandomRecordsReadBackAsWritten)
{
    std::mt19937_64 random(21);
    std::vector<shot_waveform> written;
    double t = 3000.0;
    for (int i = 0; i < 3000; ++i) {
        // Steps run from 0.1 to 500 microseconds, and the factor keeps them off whole picoseconds,
        // so that the truncation has something to cut.
        t += 1e-7 * static_cast<double>(1 + random() % 5000) * 1.0000000116860974;
        shot_waveform w = waveform_at(t);
        w.reference_time = t + 0.25;
        w.line_angle = std::ldexp(static_cast<double>(random() % 100000), -14) - 3.0;
        w.frame_angle = std::ldexp(static_cast<double>(random() % 100000), -14);
        w.pps_locked = random() % 2;
        w.facet = static_cast<std::uint32_t>(random() % 4);
        const int blocks = static_cast<int>(random() % 5);
        for (int k = 0; k < blocks; ++k) {
            std::vector<std::uint16_t> samples(random() % 120);
            // Step sizes from 1 to 32768 take the walk from nearly flat signals to jumps across
            // the whole range, so narrow, wide and plain storage can all come up.
            const int step = 1 << (random() % 16);
            std::int32_t s = static_cast<std::int32_t>(random() % 4096);
            for (auto& v : samples) {
                // Clamping keeps the walk inside 16 bits; without it the cast below would wrap and
                // produce jumps larger than the chosen step.
                s = std::clamp<std::int32_t>(s + static_cast<std::int32_t>(random() % (2 * step + 1)) - step, 0, 65535);
                v = static_cast<std::uint16_t>(s);
            }
            w.blocks.push_back(block_of(t + 1e-9 * static_cast<double>(random() % 2000),
                                        static_cast<std::uint32_t>(random() % 4), samples, random() % 8 == 0));
        }
        written.push_back(w);
    }
    {
        auto writer = wfmwriter::create(path, true);
        for (auto& w : written) writer->on_shot_waveform(w);
        writer->finish();
        EXPECT_FALSE(writer->data_stream().fail());
    }
    tervox_wfm::file_header header;
    const auto records = read_records(path, &header);
    const auto index = tervox_wfm::read_index(index_path);
    // Waveform i can be compared with record i only because nothing is split: at most 4 blocks and
    // 119 samples stay far below the field limits. The size checks are fatal because the loop
    // indexes by written.size().
    ASSERT_EQ(records.size(), written.size());
    ASSERT_EQ(index.entries.size(), written.size());
    EXPECT_EQ(header.t0, written[0].time);
    EXPECT_EQ(header.r0, written[0].reference_time);
    for (std::size_t i = 0; i < written.size(); ++i) {
        const shot_waveform& w = written[i];
        const tervox_wfm::record& r = records[i];
        // The index keeps the writer's times: within a picosecond (and the rounding of a double).
        ASSERT_NEAR(index.entries[i].time, w.time, 1.5e-12) << i;
        ASSERT_NEAR(index.entries[i].reference_time, w.reference_time, 1.5e-12) << i;
        // The writer noted this position and the reader found it by decoding, so one wrong length
        // in an earlier record would make them differ.
        ASSERT_EQ(bpl::bit_position(index.entries[i].byte_offset, index.entries[i].bit), r.position);
        ASSERT_EQ(r.line_angle, bpl::decode_float(bpl::encode_float(w.line_angle, 32, 24), 32, 24));
        ASSERT_EQ(r.frame_angle, bpl::decode_float(bpl::encode_float(w.frame_angle, 32, 24), 32, 24));
        ASSERT_EQ(r.pps_locked, w.pps_locked != 0);
        ASSERT_EQ(r.facet, w.facet);
        ASSERT_EQ(r.blocks.size(), w.blocks.size());
        for (std::size_t k = 0; k < w.blocks.size(); ++k) {
            const sample_block& in = w.blocks[k];
            const tervox_wfm::block& out = r.blocks[k];
            ASSERT_EQ(out.channel, in.channel);
            // The expected offset is taken from the time as written, not from the rebuilt one,
            // which may differ by a picosecond.
            ASSERT_EQ(out.time_offset, truncated_picoseconds(in.time - w.time));
            if (in.compressed) {
                ASSERT_EQ(out.words, in.samples); // as they came
                continue;
            }
            ASSERT_TRUE(out.decoded);
            ASSERT_GE(out.samples.size(), in.samples.size());
            // The samples must come back unchanged; what follows them may only repeat the last
            // one.
            ASSERT_TRUE(std::equal(in.samples.begin(), in.samples.end(), out.samples.begin()));
            for (std::size_t s = in.samples.size(); s < out.samples.size(); ++s)
                ASSERT_EQ(out.samples[s], in.samples.back());
        }
    }
    std::vector<tervox_wfm::record_summary> summaries;
    for (const auto& r : records) summaries.push_back(tervox_wfm::summary_of(r));
    const auto problems = tervox_wfm::compare_index(index, header, summaries);
    // The message is evaluated only on failure, so front() is never called on an empty list.
    EXPECT_TRUE(problems.empty()) << problems.front();
}
