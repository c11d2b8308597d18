// Packet text files and waveform files written alongside the points.

#include "convert_process.h"
#include "simulated_scans.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using namespace convert_test;

namespace {

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Dropping a trailing carriage return lets files with CRLF and LF line ends give the same
        // lines.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

class ConvertSideOutputs : public ::testing::Test {
protected:
    tervox_test::temp_dir dir_;
};

} // namespace

// Runs the packet text output twice, choosing by packet name and then by class, while the points
// are converted in the same run.
TEST_F(ConvertSideOutputs, DemuxWritesTheChosenPacketsAsText)
{
    const auto sim = write_scan(enclosed_scan(), dir_.file("scan.qvs"));
    // The extra spaces around and between the names are deliberate input: the list must be split
    // without producing empty names.
    const auto r = run_convert({"--quiet", "--demux", dir_.file("packets.txt"), "--packets", " frame_stop  meas_start ",
                                dir_.file("scan.qvs"), dir_.file("points.xyz")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto lines = lines_of(tervox_test::read_file(dir_.file("packets.txt")));
    // The header packet always, then the chosen ones in stream order.
    ASSERT_EQ(lines.size(), 2 + sim->config().frames);
    // rfind with position 0 can match only at the start, so a result of 0 means the line begins
    // with this text.
    EXPECT_EQ(lines[0].rfind("header (", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("meas_start (", 0), 0u) << lines[1];
    for (std::size_t i = 2; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("frame_stop (", 0), 0u) << lines[i];
    // Choosing packets must not thin out the points: the xyz file still has one line per truth
    // point.
    EXPECT_EQ(lines_of(tervox_test::read_file(dir_.file("points.xyz"))).size(), sim->truth().size());

    // Classes choose too.
    const auto classes = run_convert({"--quiet", "--demux", dir_.file("status.txt"), "--classes", "status",
                                      dir_.file("scan.qvs"), dir_.file("points.xyz")});
    ASSERT_EQ(classes.exit_code, 0) << classes.err;
    EXPECT_EQ(tervox_test::read_file(dir_.file("status.txt")).rfind("header (", 0), 0u);
}

TEST_F(ConvertSideOutputs, WaveWritesTheWaveformFileAndItsIndex)
{
    tervox_sim::scanner_config c = enclosed_scan();
    c.waveforms = true;
    c.frames = 1;
    write_scan(c, dir_.file("waves.qvs"));
    const auto r =
        run_convert({"--quiet", "--wave", dir_.file("w.wfm"), dir_.file("waves.qvs"), dir_.file("points.csv")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string data = tervox_test::read_file(dir_.file("w.wfm"));
    const std::string index = tervox_test::read_file(dir_.file("w.wfm.idx"));
    EXPECT_GT(data.size(), 1000u);
    // The index's entry count (byte 36) is written when the writer finishes: the
    // tool closes the stream before the files take their names.
    ASSERT_GT(index.size(), 40u);
    // Assembles the four bytes as a little-endian number. The top byte is widened to unsigned
    // first, because shifting a value of 128 or more by 24 does not fit a signed int.
    const std::uint32_t entries = static_cast<unsigned char>(index[36]) | static_cast<unsigned char>(index[37]) << 8 |
                                  static_cast<unsigned char>(index[38]) << 16 |
                                  static_cast<std::uint32_t>(static_cast<unsigned char>(index[39])) << 24;
    EXPECT_GT(entries, 0u);
    // Lists everything in the directory, input included, so a leftover temporary file would fail
    // the comparison.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        names.push_back(entry.path().filename().string());
    // The order of directory iteration is unspecified, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"points.csv", "w.wfm", "w.wfm.idx", "waves.qvs"}));
}
