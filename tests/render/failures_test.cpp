// What tervox-render does when it cannot draw: one clear line, a non-zero exit,
// and no picture or partial file left behind.

#include "rendered_scans.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace render_test {
namespace {

// Splits text at newlines. A final newline adds no empty line, so "a\nb\n" gives two lines and
// empty text gives none, while a blank line in the middle is kept and counted.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        // Without a closing newline, end is npos and the count is huge; substr cuts it to what is
        // left of the text.
        lines.push_back(text.substr(at, end - at));
        // npos has to be caught here: npos + 1 wraps to 0 and the loop would start over without
        // end.
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Runs each command line in the same folder and checks the exit code, the first error line, the
// number of error lines and the folder's file names.
TEST(render_failures, say_what_is_wrong_and_leave_no_picture)
{
    tervox_test::temp_dir dir;
    tervox_sim::scanner_config c = room_scan(1, 10, 50);
    tervox_sim::simulate_to_file_with_truth(c, dir.file("scan.qvs"));
    // The same scan settings with a second job, for the cases that must ask for --job.
    c.jobs = 2;
    tervox_sim::simulate_to_file_with_truth(c, dir.file("two.qvs"));
    tervox_test::write_file(dir.file("junk.qvs"), std::string(5000, 'x'));
    const std::string scan = dir.file("scan.qvs"), out = dir.file("out.png");
    struct {
        std::vector<std::string> arguments;
        // 2 for a command line that is refused, 1 for a failure with the files or their contents;
        // it also decides how many error lines are expected.
        int exit_code;
        std::string message; // in the first line
    } cases[] = {
        {{"--view", "side", scan, out}, 2, "--view needs top or panorama, got \"side\""},
        {{"--color", "range", scan, out}, 2, "--view top is coloured by height or amplitude"},
        {{"--view", "panorama", "--color", "height", scan, out}, 2, "coloured by range only"},
        {{"--size", "300", scan, out}, 2, "--size needs WxH"},
        {{"--width", "10", scan, out}, 2, "--width needs a whole number from 240"},
        {{"--frames", "3-1", scan, out}, 2, "--frames needs a first frame not above the last"},
        {{"--below", "high", scan, out}, 2, "--below needs a decimal number"},
        {{"--bogus", scan, out}, 2, "unknown option \"--bogus\""},
        {{scan}, 2, "no output file given"},
        {{dir.file("missing.qvs"), out}, 1, "missing.qvs"},
        {{"--view", "panorama", dir.file("missing.qvs"), out}, 1, "missing.qvs"},
        {{dir.file("junk.qvs"), out}, 1, "junk.qvs"},
        {{"--view", "panorama", dir.file("junk.qvs"), out}, 1, "junk.qvs"},
        {{scan, dir.file("no-such-folder/out.png")}, 1, "cannot create \"" + dir.file("no-such-folder/out.png") + "\""},
        {{"--view", "panorama", scan, dir.file("no-such-folder/out.png")}, 1, "cannot create"},
        {{scan, scan}, 1, "is the input stream"},
        {{dir.file("two.qvs"), out}, 1, "holds 2 jobs: give --job NAME"},
        {{"--view", "panorama", dir.file("two.qvs"), out}, 1, "holds several jobs (scan1, scan2): give --job NAME"},
        {{"--job", "scan9", scan, out}, 1, "no points of job \"scan9\""},
        {{"--view", "panorama", "--job", "scan9", dir.file("two.qvs"), out}, 1, "no shots of job \"scan9\""},
        {{"--frames", "5", scan, out}, 1, "no points to draw"},
    };
    // Taken once, after the inputs are written and before the first run. No case may add a file,
    // so one listing serves them all, and a file left by one case fails the later ones too.
    const std::vector<std::string> before = tervox_test::file_names_in(dir.path());
    for (const auto& k : cases) {
        const tervox_test::tool_result run = run_render(k.arguments);
        const std::vector<std::string> err = lines_of(run.err);
        EXPECT_EQ(run.exit_code, k.exit_code) << run.err;
        // Stops the test here, since err[0] is read next.
        ASSERT_FALSE(err.empty()) << k.message;
        // rfind from position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(err[0].rfind("tervox-render: ", 0), 0u) << err[0];
        // Searched for anywhere in the line, so a bare "missing.qvs" matches inside the full path.
        EXPECT_NE(err[0].find(k.message), std::string::npos) << err[0];
        // A bad command line adds the hint to --help; any other failure is one line.
        EXPECT_EQ(err.size(), k.exit_code == 2 ? 2u : 1u) << run.err;
        EXPECT_EQ(tervox_test::file_names_in(dir.path()), before) << k.message;
    }
}

// A recording cut short is drawn up to the cut, with a warning that says where it is.
TEST(render_failures, a_cut_recording_is_drawn_with_a_warning)
{
    tervox_test::temp_dir dir;
    const std::string scan = dir.file("scan.qvs");
    tervox_sim::simulate_to_file_with_truth(room_scan(1, 10, 50), scan);
    const std::string bytes = tervox_test::read_file(scan);
    // Keeps just over half of the bytes: 4000 would leave 2001. The cut has to fall inside a
    // packet, not between two, for the warning expected below.
    tervox_test::write_file(dir.file("cut.qvs"), bytes.substr(0, bytes.size() / 2 + 1));
    const tervox_test::tool_result run = run_render({dir.file("cut.qvs"), dir.file("out.png")});
    // A cut recording counts as success, unlike the junk file above, which exits with 1.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The expected text stops before the byte number, which depends on the recording.
    EXPECT_EQ(run.err.rfind("tervox-render: warning: " + dir.file("cut.qvs") +
                                ": cut short: decoder_qvsmarker::get: input ends inside a packet (from byte ",
                            0),
              0u)
        << run.err;
    EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
    EXPECT_TRUE(std::filesystem::exists(dir.file("out.png")));
}

} // namespace
} // namespace render_test
