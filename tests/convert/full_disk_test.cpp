// Conversions onto a disk that fills up: the tool fails (status 1) with the file's
// name as the user gave it and the system's reason, and leaves no file that it had
// not completed, side outputs included. --keep-going does not read past a file that
// cannot be written.

#include "convert_process.h"
#include "simulated_scans.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace convert_test;

namespace {

// Taken from strerror at run time, so the expected messages follow the platform's wording for
// ENOSPC instead of a fixed string.
const std::string no_space = std::strerror(ENOSPC);

// Gives each test a fresh directory that holds only scan.qvs. A later listing of that directory
// which shows anything more than the inputs means that a failed conversion left something behind.
class ConvertFullDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        tervox_sim::scanner_config c = enclosed_scan();
        // The scan needs waveforms so that the --wave cases have data to write.
        c.waveforms = true;
        write_scan(c, dir_.file("scan.qvs"));
    }
    tervox_test::temp_dir dir_;
};

// Fills the disk: a file as large as it takes.
void fill(const tervox_test::small_disk& disk)
{
    std::FILE* file = std::fopen(disk.file("filler").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::string block(4096, 'x');
    // Without a buffer each write goes straight to the file system. With one, fwrite could report
    // success for bytes that are only refused at a later flush, and the loops below would stop
    // late.
    std::setvbuf(file, nullptr, _IONBF, 0);
    // Whole blocks go first for speed, until one comes back short; single bytes then use up
    // whatever is left that is smaller than a block.
    while (std::fwrite(block.data(), 1, block.size(), file) == block.size()) {}
    while (std::fputc('x', file) != EOF) {}
    std::fclose(file);
}

} // namespace

TEST_F(ConvertFullDisk, ASideOutputThatCannotBeWrittenFailsTheConversion)
{
    if (!tervox_test::has_dev_full()) GTEST_SKIP() << "no /dev/full";
    for (const bool keep_going : {false, true}) {
        SCOPED_TRACE(keep_going);
        // Only the side output meets the full device. The points go to an ordinary directory, so
        // the status and the message must come from the --demux file.
        std::vector<std::string> arguments{"--demux", "/dev/full",           "--classes",
                                           "status",  dir_.file("scan.qvs"), dir_.file("out.csv")};
        if (keep_going) arguments.insert(arguments.begin(), "--keep-going");
        const auto r = run_convert(arguments);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "tervox-convert: file_packets: cannot write \"/dev/full\": " + no_space + "\n");
        // out.csv could have been written without trouble, yet it must be gone too: a failed side
        // output fails the whole conversion.
        EXPECT_EQ(tervox_test::file_names_in(dir_.path()), std::vector<std::string>{"scan.qvs"});
    }
}

TEST_F(ConvertFullDisk, AFileOnADiskThatFillsUpIsNamedAndNothingIncompleteIsLeft)
{
    tervox_test::small_disk disk(64);
    if (!disk.mounted()) GTEST_SKIP() << "no small file system can be mounted here";
    struct full_case {
        const char* name;
        std::vector<std::string> options;
        std::string output;
        std::string named; // the file the message names, with its reason
    };
    const std::string out = dir_.file("out.csv");
    // The first two cases and the COPC one put the main output on the small disk; the others put
    // only a side output there. The waveform prefixes stop before the closing quote, so a message
    // about a file whose name merely begins with w.wfm matches as well.
    const full_case cases[] = {
        {"points", {}, disk.file("out.csv"), "cannot write \"" + disk.file("out.csv") + "\": "},
        {"LAZ points", {}, disk.file("out.laz"), "cannot write \"" + disk.file("out.laz") + "\": "},
        {"packet text",
         {"--demux", disk.file("packets.txt"), "--classes", "data"},
         out,
         "file_packets: cannot write \"" + disk.file("packets.txt") + "\": "},
        {"COPC: its points go to a temporary file first",
         {},
         disk.file("out.copc.laz"),
         "cannot write the temporary file beside \"" + disk.file("out.copc.laz") + "\": "},
        {"waveforms", {"--wave", disk.file("w.wfm")}, out, "wfmwriter: cannot write \"" + disk.file("w.wfm")},
        {"waveforms, reading on",
         {"--keep-going", "--wave", disk.file("w.wfm")},
         out,
         "wfmwriter: cannot write \"" + disk.file("w.wfm")},
    };
    for (const full_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"--quiet", dir_.file("scan.qvs"), c.output});
        const auto r = run_convert(arguments);
        EXPECT_EQ(r.exit_code, 1);
        // rfind with position 0 can match only at the very start, so this tests for a prefix.
        EXPECT_EQ(r.err.rfind("tervox-convert: " + c.named, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(no_space), std::string::npos) << r.err;
        // Temporary names contain ".partial-"; the message must give the user's name for the file,
        // not that one.
        EXPECT_EQ(r.err.find("partial"), std::string::npos) << r.err;
        // An empty disk is also what the next case needs, as all cases share this one.
        EXPECT_TRUE(tervox_test::file_names_in(disk.path()).empty());
        EXPECT_EQ(tervox_test::file_names_in(dir_.path()), std::vector<std::string>{"scan.qvs"});
    }
}

// The waveform files' first bytes wait in their buffers: on a disk that is full from
// the start they fail when the stream closes.
TEST_F(ConvertFullDisk, AWriteThatFailsAtTheCloseFailsTheConversion)
{
    tervox_test::small_disk disk(64);
    if (!disk.mounted()) GTEST_SKIP() << "no small file system can be mounted here";
    fill(disk);
    tervox_sim::scanner_config c = enclosed_scan();
    // One frame keeps the waveform data small, so that it can stay in the buffers until the close.
    c.frames = 1;
    write_scan(c, dir_.file("small.qvs"));
    const auto r = run_convert({"--quiet", "--wave", disk.file("w.wfm"), dir_.file("small.qvs"), dir_.file("out.csv")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("tervox-convert: wfmwriter: cannot write \"" + disk.file("w.wfm"), 0), 0u) << r.err;
    EXPECT_NE(r.err.find(no_space), std::string::npos) << r.err;
    // A file can often be created even where no data fits, so the tool must also remove what it
    // opened; only the filler remains.
    EXPECT_EQ(tervox_test::file_names_in(disk.path()), std::vector<std::string>{"filler"});
    // The parentheses around the vector keep the macro from splitting its arguments at the comma
    // inside the braces.
    EXPECT_EQ(tervox_test::file_names_in(dir_.path()), (std::vector<std::string>{"scan.qvs", "small.qvs"}));
}
