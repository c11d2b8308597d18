// The reader tool as a user runs it: printed records, index check and exit status.

#include "wfm/wfmwriter.h"

#include "support/temp_dir.h"
#include "support/tool_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

using namespace tessel;
using tervox_test::read_file;
using tervox_test::write_file;
using tervox_test::run_tool;

namespace {

// Fixture that writes a fresh five-shot recording and its index into a temporary directory before
// each test, so a test may overwrite either file without affecting the next.
class WfmTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto writer = wfmwriter::create(path, true);
        for (int i = 0; i < 5; ++i) {
            shot_waveform w;
            w.time = w.reference_time = 7.0 + i * 0.001;
            // The facets run 0, 1, 2, 0, 1, so records 1 and 4 both carry facet 1.
            w.facet = static_cast<std::uint32_t>(i % 3);
            sample_block b;
            b.time = w.time;
            b.channel = 2;
            // Three equal samples give 72 bits, which fill five 16-bit words, and come back padded
            // to eight; the printed line is expected to show both numbers.
            b.samples = {100, 100, 100};
            w.blocks.push_back(b);
            writer->on_shot_waveform(w);
        }
        // Must come before any test reads the files: the index gets its final entry count only
        // when the writer is finished.
        writer->finish();
    }

    tervox_test::temp_dir dir;
    // The order of these members matters: path is built from dir, and index from path.
    std::string path = dir.file("scan.wfm");
    std::string index = path + ".idx";
};

} // namespace

TEST_F(WfmTool, PrintsHeaderRecordsAndChecksTheIndex)
{
    const auto r = run_tool("tervox-wfm", {path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("third_text: \"UNKNOWN\"\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("t0: 7.000000000000\n"), std::string::npos) << r.out;
    // Records are numbered from 0, so the fifth is record 4. The byte position after this text is
    // left open, which is why the facet is looked for separately.
    EXPECT_NE(r.out.find("record 4 at byte "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" facet 1 blocks 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("channel 2 time 7.001000000000 offset 0 ps words 5 compressed samples 8: 100 100 100 100 100 "
                         "100 100 100\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("records: 5 blocks: 5\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("index: " + index + " entries 5: matches the data file\n"), std::string::npos) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;

    const auto summary = run_tool("tervox-wfm", {"--summary", "--no-index", path});
    EXPECT_EQ(summary.exit_code, 0);
    // The totals line begins with "records:", so this text can only come from a printed record.
    EXPECT_EQ(summary.out.find("record 0"), std::string::npos);
    EXPECT_EQ(summary.out.find("index:"), std::string::npos);
}

TEST_F(WfmTool, DamagedDataFilesFail)
{
    // Kept in memory because each case overwrites the file; all are cut from this intact copy.
    const std::string data = read_file(path);
    struct damage {
        std::string bytes;
        std::string message;
    };
    const damage cases[] = {
        {data.substr(0, data.size() - 3), "damaged or cut short"},
        {data.substr(0, 40), "damaged or cut short while reading the header texts"},
        {std::string("X").append(data, 1), "not a waveform data file (wrong magic)"},
    };
    for (const auto& c : cases) {
        write_file(path, c.bytes);
        const auto r = run_tool("tervox-wfm", {"--no-index", path});
        EXPECT_EQ(r.exit_code, 1) << c.message;
        EXPECT_NE(r.err.find("tervox-wfm: \"" + path + "\""), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST_F(WfmTool, AnIndexThatDoesNotMatchFails)
{
    const std::string good = read_file(index);
    std::string moved = good;
    // Entries are 163 bits each, packed without byte alignment after 40 header bytes. Bit 128 of
    // entry 1 is bit 291 of the packed data, in its byte 36, hence file byte 76.
    moved[40 + (163 + 128) / 8] ^= 0x40; // a bit of entry 1's byte offset
    std::string uncounted = good;
    // Clearing one byte is enough because the count of 5 fits in it.
    uncounted[36] = 0; // the count of an index that was never finished
    std::string short_count = good;
    short_count[36] = 4;
    // Four entries take 652 bits, rounded up to 82 bytes, so 122 with the header. Cutting the file
    // to that size makes it agree with the lowered count, leaving only the comparison with the
    // five records to fail.
    short_count.resize(40 + (4 * 163 + 7) / 8);
    const std::pair<std::string, std::string> cases[] = {
        {moved, "entry 1 points at byte "},
        {uncounted, "holds more entries than its count 0"},
        {short_count, "the index has 4 entries for 5 records"},
        {good.substr(0, 30), "not a waveform index file"},
    };
    for (const auto& [bytes, message] : cases) {
        write_file(index, bytes);
        const auto r = run_tool("tervox-wfm", {path});
        EXPECT_EQ(r.exit_code, 1) << message;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("records: 5"), std::string::npos) << "the records are still printed";
    }
}

TEST_F(WfmTool, BadCommandLinesAndMissingFiles)
{
    // Status 2 stands for a run that could not be carried out as asked, while 1 reports files that
    // were read and found bad.
    EXPECT_EQ(run_tool("tervox-wfm", {}).exit_code, 2);
    EXPECT_EQ(run_tool("tervox-wfm", {"--frobnicate", path}).exit_code, 2);
    EXPECT_EQ(run_tool("tervox-wfm", {"--index", index, "--no-index", path}).exit_code, 2);
    const auto missing = run_tool("tervox-wfm", {dir.file("none.wfm")});
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_NE(missing.err.find("Cannot read \"" + dir.file("none.wfm") + "\""), std::string::npos) << missing.err;
    // An index named explicitly has to exist.
    EXPECT_EQ(run_tool("tervox-wfm", {"--index", dir.file("none.idx"), path}).exit_code, 2);
    const auto help = run_tool("tervox-wfm", {"--help"});
    EXPECT_EQ(help.exit_code, 0);
    // Searching backwards from position 0 matches only at the very start, so nothing may be
    // printed before the usage line.
    EXPECT_EQ(help.out.rfind("usage: tervox-wfm", 0), 0u);
}

// What the tool prints must arrive: standard output on a full disk fails it.
TEST_F(WfmTool, StandardOutputThatTakesNothingFailsTheTool)
{
#if defined(_WIN32)
    GTEST_SKIP() << "no /dev/full";
#else
    // Every write to this device fails with ENOSPC, and strerror supplies the platform's own
    // wording for the exact comparison.
    const auto r = tervox_test::run_tool_writing_to("/dev/full", "tervox-wfm", {path});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, std::string("tervox-wfm: cannot write to standard output: ") + std::strerror(ENOSPC) + "\n");
#endif
}
