// Bad command lines, streams that cannot be read, and what a failed conversion
// leaves behind: a message, an exit status, and no file under the output's name.

#include "convert_process.h"
#include "simulated_scans.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace convert_test;

namespace {

// Each test gets its own folder holding just scan.qvs, so a listing of the folder shows whatever a
// failed run left behind, temporary files included.
class ConvertFailures : public ::testing::Test {
protected:
    void SetUp() override { write_scan(enclosed_scan(), dir_.file("scan.qvs")); }
    tervox_test::temp_dir dir_;
};

} // namespace

// Each case is wrong in its command line alone, the recording being readable, so status 2 sets a
// usage error apart from the status 1 of a failed conversion.
TEST_F(ConvertFailures, BadCommandLinesExitWithTwoAndAHint)
{
    const std::string in = dir_.file("scan.qvs"), out = dir_.file("out.csv");
    struct usage_case {
        std::vector<std::string> arguments;
        const char* message;
    };
    // The messages are parts of the expected line. A scale must go into a metre a whole number of
    // times: 0.0003 gives 3333.3 and 2 gives 0.5, so both are refused. Characters of a coordinate
    // system count from 1: in GEOGCS["a") the wrong bracket is the 11th, and in GEOGCS["a"] x the
    // blank after the closing bracket is the 12th. The value -2 after --frames is taken as its
    // value, not as an option.
    const std::vector<usage_case> cases = {
        {{}, "no stream URI given"},
        {{in}, "no output file given"},
        {{in, out, "third"}, "more than a URI and an output file given"},
        {{in, dir_.file("out.obj")}, "cannot tell the format of"},
        {{in, dir_.file("out")}, "cannot tell the format of"},
        {{"--format", "obj", in, out}, "--format needs one of csv, xyz, ply, pcd"},
        {{"--batch", "0", in, out}, "--batch needs a whole number from 1 to 10000000, got \"0\""},
        {{"--batch", "12x", in, out}, "--batch needs a whole number"},
        {{"--frames", "3-1", in, out}, "--frames needs a first frame not above the last"},
        {{"--frames", "-2", in, out}, "--frames needs a whole number"},
        {{"--frames", "1-", in, out}, "--frames needs a whole number"},
        {{in, out, "--frames"}, "--frames needs a value"},
        {{"--job", "", in, out}, "--job needs a job name"},
        {{"--packets", "frame_stop", in, out}, "--packets and --classes need --demux FILE"},
        {{"--demux", dir_.file("d.txt"), in, out}, "--demux needs --packets or --classes"},
        {{"--demux", dir_.file("d.txt"), "--classes", "  ", in, out}, "--demux needs --packets or --classes"},
        {{"--job", "scan1", "--wave", dir_.file("w.wfm"), in, out}, "cannot be used with --job"},
        {{"--job", "scan1", "--split-jobs", in, out}, "--split-jobs and --job exclude each other"},
        {{"--las-version", "1.3", in, dir_.file("out.las")}, "--las-version needs 1.2 or 1.4, got \"1.3\""},
        {{"--scale", "0.0003", in, dir_.file("out.las")}, "--scale needs metres a coordinate unit that divide a metre"},
        {{"--scale", "0", in, dir_.file("out.las")}, "--scale needs metres a coordinate unit that divide a metre"},
        {{"--scale", "2", in, dir_.file("out.las")}, "--scale needs metres a coordinate unit that divide a metre"},
        {{"--scale", "0.001", in, out}, "--scale is for LAS output, not csv"},
        {{"--las-version", "1.2", "--crs", "GEOGCS[\"x\"]", in, dir_.file("out.las")}, "--crs needs LAS 1.4"},
        {{"--las-version", "1.2", in, dir_.file("out.laz")}, "--las-version 1.2 is for LAS output: LAZ holds"},
        {{"--crs", "EPSG:4326", in, dir_.file("out.las")},
         "--crs: \"EPSG:4326\" is no OGC WKT coordinate system: it does not open with a coordinate system keyword"},
        {{"--crs", "PROJCS[\"a\",GEOGCS[\"b\"]", in, dir_.file("out.las")}, "a bracket is not closed"},
        {{"--crs", "PROJCS[\"a]", in, dir_.file("out.las")}, "a quoted text is not closed"},
        {{"--crs", "GEOGCS[\"a\")", in, dir_.file("out.las")}, "its brackets do not pair (at character 11)"},
        {{"--crs", "GEOGCS[\"a\"] x", in, dir_.file("out.las")}, "text follows the closing bracket (at character 12)"},
        {{"--crs", " ", in, dir_.file("out.las")}, "it is empty"},
        {{"--speed", in, out}, "unknown option \"--speed\""},
        {{"-q", in, out}, "unknown option \"-q\""},
    };
    for (const usage_case& c : cases) {
        SCOPED_TRACE(c.message);
        const auto r = run_convert(c.arguments);
        EXPECT_EQ(r.exit_code, 2);
        // Searching backwards from position 0 can match only at the very start, so this asks
        // whether the text begins with the program's name; the other tests use the same form.
        EXPECT_EQ(r.err.rfind("tervox-convert: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The message's line and the hint, not the whole usage.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
        // The newline in front makes the hint begin a line of its own, and with two lines in all
        // it is the last one.
        EXPECT_NE(r.err.find("\nTry 'tervox-convert --help' for the options.\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // One listing after the loop covers every case, as they share the folder: no output, demux or
    // wave file was begun before its command line was refused.
    EXPECT_EQ(tervox_test::file_names_in(dir_.path()), std::vector<std::string>{"scan.qvs"});
}

TEST_F(ConvertFailures, AMissingInputSaysItCouldNotOpenAndWritesNothing)
{
    // The same missing file as a plain path and as a file: URI, which must fail alike.
    for (const std::string& uri : {dir_.file("missing.qvs"), "file:" + dir_.file("missing.qvs")}) {
        SCOPED_TRACE(uri);
        const auto r = run_convert({uri, dir_.file("out.ply")});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err.rfind("tervox-convert: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("Could not open"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(tervox_test::file_names_in(dir_.path()), std::vector<std::string>{"scan.qvs"});
    }
}

TEST_F(ConvertFailures, AStreamThatIsNoStreamIsNamedInTheMessage)
{
    // The file exists and opens, so the failure has to come from its content, unlike that of a
    // missing input.
    tervox_test::write_file(dir_.file("garbage.qvs"), std::string(64, 'g'));
    const auto r = run_convert({dir_.file("garbage.qvs"), dir_.file("out.csv")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("tervox-convert: " + dir_.file("garbage.qvs") + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("bad preamble"), std::string::npos) << r.err;
    EXPECT_EQ(tervox_test::file_names_in(dir_.path()), (std::vector<std::string>{"garbage.qvs", "scan.qvs"}));
}

// The new output must not take the old one's place until the whole stream has been read. Without
// --keep-going, a cut inside a chunk ends the run with status 1.
TEST_F(ConvertFailures, AReadFailureLeavesAnEarlierOutputUntouched)
{
    // A multiplexed stream cut inside a chunk fails, already when it is looked
    // through for its jobs; a single one would just end.
    tervox_sim::scanner_config c = room_scan();
    c.multiplexed = true;
    c.waveforms = true;
    c.frames = 1;
    const std::string whole = tervox_sim::simulate_to_string(c);
    tervox_test::write_file(dir_.file("cut.qvs"), std::string_view(whole).substr(0, whole.size() / 2 + 1));
    // Known content under the output's name tells a file left alone from one emptied, replaced or
    // removed.
    tervox_test::write_file(dir_.file("out.csv"), "earlier output\n");
    // Both side outputs are asked for as well, so that the listing at the end shows that neither
    // they nor their temporary files outlive the failure.
    const auto r = run_convert({"--wave", dir_.file("w.wfm"), "--demux", dir_.file("d.txt"), "--classes", "status",
                                dir_.file("cut.qvs"), dir_.file("out.csv")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("tervox-convert: " + dir_.file("cut.qvs") + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("unexpected end of input"), std::string::npos) << r.err;
    EXPECT_EQ(tervox_test::read_file(dir_.file("out.csv")), "earlier output\n");
    EXPECT_EQ(tervox_test::file_names_in(dir_.path()), (std::vector<std::string>{"cut.qvs", "out.csv", "scan.qvs"}));
}

// The input has to be recognised as the same file and not by its spelling: through a file: URI, a
// path with a detour, a symbolic link and a hard link, and for a side output as well as the main
// one.
TEST_F(ConvertFailures, AnOutputThatIsTheInputIsRefusedAndTheRecordingKept)
{
    namespace fs = std::filesystem;
    const std::string in = dir_.file("scan.qvs");
    const std::string recording = tervox_test::read_file(in);
    std::error_code no_symbolic_link;
    fs::create_symlink(in, dir_.path() / "link.csv", no_symbolic_link);
    // Where symbolic links cannot be made (Windows without the right to), a hard link stands in.
    if (no_symbolic_link) fs::create_hard_link(in, dir_.path() / "link.csv");
    fs::create_hard_link(in, dir_.path() / "hard.csv");
    // The folder must exist for the path sub/../scan.qvs to lead back to the recording.
    fs::create_directory(dir_.path() / "sub");
    // The recording's own name does not tell an output format, so those cases give --format, while
    // the links end in .csv. With --split-jobs the name as given is refused, although the jobs'
    // files get names made from it.
    const std::vector<std::string> cases[] = {
        {"--format", "csv", in, in},
        {"--format", "csv", "file:" + in, dir_.file("sub/../scan.qvs")},
        {in, dir_.file("link.csv")},
        {in, dir_.file("hard.csv")},
        {"--demux", in, "--classes", "status", in, dir_.file("out.csv")},
        {"--split-jobs", in, dir_.file("link.csv")},
    };
    for (const std::vector<std::string>& arguments : cases) {
        // The argument that names the input a second time: the last one, except with --demux,
        // where 6 arguments less 5 give index 1, the demux file.
        const std::string& output = arguments[arguments.size() - (arguments[0] == "--demux" ? 5 : 1)];
        SCOPED_TRACE(output);
        const auto r = run_convert(arguments);
        EXPECT_EQ(r.exit_code, 1);
        // The input stands next to last in every case and is quoted as the user wrote it, with
        // file: where that was given.
        EXPECT_EQ(r.err, "tervox-convert: \"" + output + "\" is the input stream " + arguments[arguments.size() - 2] +
                             " itself: writing it would replace the recording\n");
        // Compared after each run, so that a case that harms the recording is the one named in the
        // trace.
        EXPECT_EQ(tervox_test::read_file(in), recording);
    }
    EXPECT_EQ(tervox_test::file_names_in(dir_.path()),
              (std::vector<std::string>{"hard.csv", "link.csv", "scan.qvs", "sub"}));
}

TEST_F(ConvertFailures, AJobThatTheStreamDoesNotHoldNamesTheJobsItHas)
{
    tervox_sim::scanner_config c = enclosed_scan();
    c.jobs = 2;
    // The simulator is kept to ask it for the job names, which the message must list in the
    // stream's order.
    const auto sim = write_scan(c, dir_.file("jobs.qvs"));
    const auto r = run_convert({"--job", "scan9", dir_.file("jobs.qvs"), dir_.file("out.csv")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "tervox-convert: no points of job \"scan9\" in " + dir_.file("jobs.qvs") +
                         "; the stream's other jobs: " + sim->job_name(0) + ", " + sim->job_name(1) + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir_.file("out.csv")));
}

// The input is good here; only the folder for the output is missing, and the tool is expected to
// fail rather than create it.
TEST_F(ConvertFailures, AnOutputThatCannotBeCreatedIsNamed)
{
    const std::string nowhere = dir_.file("no-such-folder/out.csv");
    const auto r = run_convert({dir_.file("scan.qvs"), nowhere});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("tervox-convert: cannot create \"" + nowhere + "\"", 0), 0u) << r.err;

    // Side outputs too, under the name the user gave, not the temporary one.
    const std::string side = dir_.file("no-such-folder/side");
    const std::vector<std::string> side_options[] = {{"--demux", side, "--classes", "status"}, {"--wave", side}};
    // A copy of each entry, since the input and the output are appended to it. This out.csv could
    // be created, so the listing at the end also shows that a failing side output leaves no main
    // output.
    for (std::vector<std::string> arguments : side_options) {
        SCOPED_TRACE(arguments[0]);
        arguments.insert(arguments.end(), {dir_.file("scan.qvs"), dir_.file("out.csv")});
        const auto d = run_convert(arguments);
        EXPECT_EQ(d.exit_code, 1);
        EXPECT_EQ(d.err.rfind("tervox-convert: ", 0), 0u) << d.err;
        EXPECT_NE(d.err.find("\"" + side + "\""), std::string::npos) << d.err;
        EXPECT_EQ(d.err.find("partial"), std::string::npos) << d.err;
    }
    EXPECT_EQ(tervox_test::file_names_in(dir_.path()), std::vector<std::string>{"scan.qvs"});
}

TEST_F(ConvertFailures, KeepGoingReadsOnAfterADamagedStretchAndReportsIt)
{
    // An endless packet in the middle of the recording, at a word boundary.
    const std::string whole = tervox_test::read_file(dir_.file("scan.qvs"));
    // Rounds the middle down to a whole number of 4-byte words counted from byte 16: a size of
    // 1006 gives 503, then 487 / 4 = 121 words, so byte 500.
    const std::size_t at = 16 + 4 * ((whole.size() / 2 - 16) / 4);
    // The filler is 70000 words long, more than the 65534 that the expected message allows a
    // packet. It is inserted between the two halves, not written over them, so every byte of the
    // recording is still there to be recovered.
    std::string damaged = whole.substr(0, at) + std::string(4, '\xFF') + std::string(4 * 70000, '\x01');
    damaged += whole.substr(at);
    tervox_test::write_file(dir_.file("damaged.qvs"), damaged);
    const auto count_points = [](const std::string& csv) {
        return static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n')) - 1; // less the header
    };
    ASSERT_EQ(run_convert({"--quiet", dir_.file("scan.qvs"), dir_.file("whole.csv")}).exit_code, 0);
    const std::size_t all = count_points(tervox_test::read_file(dir_.file("whole.csv")));

    // Without --keep-going the same damage ends the run. This comes before the run that does write
    // out.csv, as the check for its absence needs.
    const auto stopped = run_convert({dir_.file("damaged.qvs"), dir_.file("out.csv")});
    EXPECT_EQ(stopped.exit_code, 1);
    // Both runs must give this text, with the byte where the packet starts; the byte where it was
    // dropped is left open.
    const std::string message = "packet longer than 65534 words (from byte " + std::to_string(at) + "), dropped at ";
    EXPECT_NE(stopped.err.find(message), std::string::npos) << stopped.err;
    EXPECT_FALSE(std::filesystem::exists(dir_.file("out.csv")));

    const auto kept = run_convert({"--keep-going", "--quiet", dir_.file("damaged.qvs"), dir_.file("out.csv")});
    EXPECT_EQ(kept.exit_code, 3) << kept.err; // converted, the input damaged
    EXPECT_EQ(kept.err.rfind("tervox-convert: " + dir_.file("damaged.qvs") + ": damaged stream, reading on: ", 0), 0u)
        << kept.err;
    EXPECT_NE(kept.err.find(message), std::string::npos) << kept.err;
    // One line for the whole stretch: reading on must not report the same damage again and again.
    EXPECT_EQ(std::count(kept.err.begin(), kept.err.end(), '\n'), 1) << kept.err;
    // All but the points of the shot whose packets the endless one cut off.
    const std::size_t recovered = count_points(tervox_test::read_file(dir_.file("out.csv")));
    EXPECT_LE(recovered, all);
    // At most 5 points may be lost: of 1000, 995 pass and 994 do not. Adding to the smaller side
    // avoids an unsigned subtraction that could wrap.
    EXPECT_GE(recovered + 5, all);
}
