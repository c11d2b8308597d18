/*
 * Runs the tervox-sim tool as a subprocess through run_tool and judges it by its exit status, its
 * two output texts and the files it leaves. Complete streams are compared byte for byte with what
 * the simulator library gives for the same configuration, cut into packets by read_single for a
 * scan_decoder that counts the shots, or both. Files go into a temp_dir or a small_disk, except in
 * the /dev/full run.
 */
#include "scan_decoder.h"
#include "simulator/scanner_simulator.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "support/tool_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

using tervox_test::run_tool;

namespace {

// Counts newline characters, not lines: "a\nb" gives 1, so a last row without its line end would
// be missed.
std::size_t count_lines(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

TEST(TervoxSimTool, AnOutputFileAloneMakesASmallRealisticScan)
{
    tervox_test::temp_dir dir;
    const auto r = run_tool("tervox-sim", {dir.file("scan.qvs")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("105600 shots"), std::string::npos) << r.out;
    const std::string bytes = tervox_test::read_file(dir.file("scan.qvs"));
    sim_test::scan_decoder d;
    d.read(sim_test::read_single(bytes));
    EXPECT_EQ(d.shots.size(), 105600u);
    std::size_t echoes = 0;
    for (const auto& s : d.shots) echoes += s.echoes.size();
    // For 105600 shots these bounds mean an average of about 0.90 to 1.42 echoes per shot.
    EXPECT_GT(echoes, 95000u);
    EXPECT_LT(echoes, 150000u);
    EXPECT_EQ(d.count[tessel::type::frame_stop], 3u);
    // The same as the library's defaults give.
    tervox_sim::scanner_config defaults;
    defaults.record_truth = false;
    EXPECT_EQ(bytes, tervox_sim::simulate_to_string(defaults));
}

TEST(TervoxSimTool, OptionsReachTheSimulatorAndTheTruthGoesToCsv)
{
    tervox_test::temp_dir dir;
    const auto r = run_tool("tervox-sim", {"--frames",
                                           "1",
                                           "--lines",
                                           "10",
                                           "--shots",
                                           "40",
                                           "--jobs",
                                           "2",
                                           "--chunk-size",
                                           "300",
                                           "--packed",
                                           "--shot-kind",
                                           "laser_shot_2angles_rad",
                                           "--facets",
                                           "3",
                                           "--seed",
                                           "7",
                                           "--waveforms",
                                           "--pps",
                                           "week",
                                           "--truth",
                                           dir.file("truth.csv"),
                                           dir.file("jobs.qvs")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Mirrors the command line above option by option; a value changed in one place must be
    // changed in the other, or the byte comparison stops holding. --truth has no field here, and
    // record_truth stays at its default because sim.truth() is read below.
    tervox_sim::scanner_config c;
    c.frames = 1;
    c.lines_per_frame = 10;
    c.shots_per_line = 40;
    c.jobs = 2;
    c.chunk_size = 300;
    c.packed = true;
    c.shots = tervox_sim::shot_kind::laser_shot_2angles_rad;
    c.facets = 3;
    c.seed = 7;
    c.waveforms = true;
    c.pps = tervox_sim::pps_reference::time_of_week;
    tervox_sim::scanner_simulator sim(c);
    std::string expected;
    tervox_sim::string_sink sink(expected);
    // Has to come before the comparisons: this run fills expected and gathers the truth of both
    // jobs.
    sim.run(sink);
    EXPECT_EQ(tervox_test::read_file(dir.file("jobs.qvs")), expected);
    const std::string csv = tervox_test::read_file(dir.file("truth.csv"));
    EXPECT_EQ(count_lines(csv), 1 + sim.truth(0).size() + sim.truth(1).size());
    // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
    // test.
    EXPECT_EQ(csv.rfind("job,shot,frame,", 0), 0u);

    // 4 lines of 320 shots make a frame of 1280, so a request for 1000 shots ends inside the first
    // frame and shows the rounding up to a whole one.
    const auto kxt = run_tool("tervox-sim", {"--format", "kxt", "--fullwave", "--quiet", "--frames", "1", "--lines",
                                             "4", "--total-shots", "1000", dir.file("full.kxt")});
    ASSERT_EQ(kxt.exit_code, 0) << kxt.err;
    EXPECT_EQ(kxt.out, "");
    sim_test::scan_decoder d;
    d.read(sim_test::read_single(tervox_test::read_file(dir.file("full.kxt"))));
    EXPECT_EQ(d.shots.size(), 1280u); // whole frames of 4 lines of 320 shots
    EXPECT_EQ(d.fullwave_samples.size(), 1280u);
}

TEST(TervoxSimTool, BadOptionsFailWithAClearMessage)
{
    tervox_test::temp_dir dir;
    const std::string out = dir.file("x.qvs");
    // The message is a fragment looked for anywhere in standard error, so a case may give just the
    // telling part of a long text.
    struct bad_case {
        std::vector<std::string> arguments;
        std::string message;
        int exit_code;
    };
    // Usage errors and values the configuration refuses (the 20M rate) exit with 2, files that
    // cannot be created with 1. Two values sit just outside their range: 5 for 1 to 4, and 0 for 1
    // to 65535, whose upper end is the most the 16-bit length in a chunk header can hold.
    const std::vector<bad_case> cases = {
        {{}, "no output file given", 2},
        {{out, "y.qvs"}, "more than one output file given", 2},
        {{out, "--bogus"}, "unknown option \"--bogus\"", 2},
        {{out, "--facets", "5"}, "--facets needs a whole number from 1 to 4, got \"5\"", 2},
        {{out, "--frames"}, "--frames needs a value", 2},
        {{out, "--frames", "two"}, "--frames needs a whole number", 2},
        {{out, "--echo-kind", "laser"},
         "--echo-kind needs one of echo, laser_echo, laser_echo_qual, laser_echo_sw, got \"laser\"",
         2},
        {{out, "--shot-kind", "x"}, "--shot-kind needs one of laser_shot_2angles, laser_shot_2angles_rad", 2},
        {{out, "--format", "las"}, "--format needs one of qvs, kxt", 2},
        {{out, "--format", "kxt", "--jobs", "2"}, "--format kxt holds a single job", 2},
        {{out, "--pps", "month"}, "--pps needs one of day, week", 2},
        {{out, "--chunk-size", "0"}, "--chunk-size needs a whole number from 1 to 65535", 2},
        {{out, "--rate", "-3"},
         "--rate needs a positive number of shots per second, optionally with k or M, got \"-3\"",
         2},
        {{out, "--rate", "3x"}, "--rate needs a positive number", 2},
        {{out, "--rate", "20M"}, "scanner_config: shot_rate_hz must allow one shot in 1 to 2^31 time counter ticks", 2},
        {{dir.file("no/such/folder/x.qvs")}, "cannot create", 1},
        {{out, "--truth", dir.file("no/such/folder/t.csv")}, "cannot create", 1},
    };
    for (const auto& bc : cases) {
        const auto r = run_tool("tervox-sim", bc.arguments);
        EXPECT_EQ(r.exit_code, bc.exit_code) << bc.message;
        EXPECT_EQ(r.err.rfind("tervox-sim: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(bc.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    const auto help = run_tool("tervox-sim", {"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("usage: tervox-sim [options] OUTPUT_FILE", 0), 0u);
}

// A disk that fills up fails the tool with the file and the system's reason, and
// leaves no part of the stream or of its truth behind.
TEST(TervoxSimTool, AFullDiskFailsWithTheReasonAndLeavesNoPartialFile)
{
    // Taken from the running system, because the wording of the reason differs between C
    // libraries.
    const std::string no_space = std::strerror(ENOSPC);
    // Stands before the skip below, so it runs even where nothing can be mounted.
    if (tervox_test::has_dev_full()) {
        const auto r = run_tool("tervox-sim", {"--quiet", "/dev/full"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "tervox-sim: file_sink: cannot write \"/dev/full\": " + no_space + "\n");
    }
    // 64 KiB is 65536 bytes; a single 4-byte word for each of the 105600 default shots would
    // already take 422400, so the disk is far too small.
    tervox_test::small_disk disk(64);
    if (!disk.mounted()) GTEST_SKIP() << "no small file system can be mounted here";
    tervox_test::temp_dir dir;
    const auto stream = run_tool("tervox-sim", {"--quiet", disk.file("scan.qvs")});
    EXPECT_EQ(stream.exit_code, 1);
    EXPECT_EQ(stream.err, "tervox-sim: file_sink: cannot write \"" + disk.file("scan.qvs") + "\": " + no_space + "\n");
    EXPECT_TRUE(tervox_test::file_names_in(disk.path()).empty());

    // Now only the truth file is on the small disk; the stream goes to an ordinary folder.
    const auto truth = run_tool("tervox-sim", {"--quiet", "--truth", disk.file("truth.csv"), dir.file("scan.qvs")});
    EXPECT_EQ(truth.exit_code, 1);
    EXPECT_EQ(truth.err, "tervox-sim: cannot write \"" + disk.file("truth.csv") + "\": " + no_space + "\n");
    EXPECT_TRUE(tervox_test::file_names_in(disk.path()).empty());
    // The stream did not run out of room itself, yet it must go too when its truth fails, so this
    // folder ends empty.
    EXPECT_TRUE(tervox_test::file_names_in(dir.path()).empty());
}
