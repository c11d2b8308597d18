// Side outputs on a disk that fills up: the write that fails fails one read with the
// file's name and the system's reason, the points go on as without the side output,
// and the close says that the file misses data.

#include "read_on.h"

#include "simulator/scanner_simulator.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

using namespace capi_test;

namespace {

// The fixture asks for 2 frames of 20 lines of 60 shots, so 2 * 20 * 60 = 2400 shots, well above
// the 1000 points that SetUp demands.
std::string scan_with_waveforms(unsigned frames)
{
    tervox_sim::scanner_config c;
    c.frames = frames;
    c.lines_per_frame = 20;
    c.shots_per_line = 60;
    c.waveforms = true;
    c.record_truth = false;
    return tervox_sim::simulate_to_string(c);
}

// The reason is taken from strerror at run time, so the expected text follows the C library in
// use. With glibc in the C locale, no_space("wfmwriter", "/dev/full") gives: wfmwriter: cannot
// write "/dev/full": No space left on device.
std::string no_space(const std::string& component, const std::string& path)
{
    return component + ": cannot write \"" + path + "\": " + std::strerror(ENOSPC);
}

// GoogleTest makes a new fixture for each test, so each one starts with its own directory, a fresh
// scan and its own reference points.
class FullDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        tervox_test::write_file(path, scan_with_waveforms(2));
        // The reference is read through the same path as the tests, with nothing attached. It also
        // sets close_status and close_message, which the next read_with overwrites.
        whole = read_with([](point3dstream_handle) {}).points;
        // Guards the comparisons: two empty results would also count as the same points. A failure
        // here keeps the test body from running.
        ASSERT_GT(whole.size(), 1000u);
    }

    // Reads the stream to its end with side outputs attached, reading on after failures.
    read_on_result read_with(const std::function<void(point3dstream_handle)>& attach)
    {
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and this method
        // returns a result.
        point3dstream_handle h = nullptr;
        EXPECT_EQ(tervox_point3dstream_open(path.c_str(), 0, &h), 0) << last_error();
        attach(h);
        read_on_result r = read_on(point_reader(h), 500);
        close_status = tervox_point3dstream_close(h);
        // The error is fetched only if the close itself failed. After a good close the message is
        // emptied, so that the text of an earlier failed read is not taken for one from the close.
        close_message = close_status != 0 ? last_error() : std::string();
        return r;
    }

    // Must stay above path, whose initializer calls dir.file(): members are initialized in the
    // order of their declaration.
    tervox_test::temp_dir dir;
    const std::string path = dir.file("scan.qvs");
    std::vector<point> whole;
    int close_status = 0;
    std::string close_message;
};

// Compares exactly, without a tolerance, as both runs decode the same bytes. The sizes are checked
// first to keep b[i] in range. Attributes are not compared.
bool same_points(const std::vector<point>& a, const std::vector<point>& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].time != b[i].time || a[i].x != b[i].x || a[i].y != b[i].y || a[i].z != b[i].z) return false;
    return true;
}

} // namespace

TEST_F(FullDisk, AWriteThatFailsFailsOneReadNamingTheFileAndThePointsGoOn)
{
    // /dev/full is a device that refuses writes with ENOSPC; systems without it skip the test.
    if (!tervox_test::has_dev_full()) GTEST_SKIP() << "no /dev/full";
    struct side_output {
        const char* name;
        std::function<int(point3dstream_handle)> attach;
        std::string message;
    };
    const side_output outputs[] = {
        {"packet text",
         [](point3dstream_handle h) {
             return tervox_point3dstream_add_demultiplexer(h, "/dev/full", "laser_shot_2angles", nullptr);
         },
         no_space("file_packets", "/dev/full")},
        // Without an index: its file would go beside the device.
        {"waveforms", [](point3dstream_handle h) { return tervox_point3dstream_add_wave(h, "/dev/full", 0); },
         no_space("wfmwriter", "/dev/full")},
    };
    for (const side_output& o : outputs) {
        SCOPED_TRACE(o.name);
        // An ASSERT in the lambda leaves only the lambda: read_with still reads to the end and
        // closes the stream.
        const read_on_result r = read_with([&](point3dstream_handle h) { ASSERT_EQ(o.attach(h), 0) << last_error(); });
        // Fatal, because the next line indexes failures[0].
        ASSERT_EQ(r.failures.size(), 1u);
        EXPECT_EQ(r.failures[0], o.message);
        EXPECT_TRUE(same_points(r.points, whole)) << r.points.size() << " points, " << whole.size() << " without";
        EXPECT_EQ(close_status, -1);
        EXPECT_EQ(close_message, o.message);
    }
}

// Writes that the file's buffers hold until the close fail there.
TEST_F(FullDisk, AWriteThatFailsAtTheCloseFailsTheClose)
{
    if (!tervox_test::has_dev_full()) GTEST_SKIP() << "no /dev/full";
    // Replaces the scan from SetUp by one of 1 * 2 * 10 = 20 shots, so little output that no write
    // is due before the close. From here on whole no longer belongs to the file at path, so this
    // test compares no points.
    tervox_test::write_file(path, tervox_sim::simulate_to_string([] {
                                tervox_sim::scanner_config c;
                                c.frames = 1;
                                c.lines_per_frame = 2;
                                c.shots_per_line = 10;
                                c.record_truth = false;
                                return c;
                            }()));
    const read_on_result r = read_with(
        [](point3dstream_handle h) { ASSERT_EQ(tervox_point3dstream_add_wave(h, "/dev/full", 0), 0) << last_error(); });
    // The streamed failures[0] is evaluated only when the expectation fails, that is, when there
    // is an element to show.
    EXPECT_TRUE(r.failures.empty()) << r.failures[0];
    EXPECT_EQ(close_status, -1);
    EXPECT_EQ(close_message, no_space("wfmwriter", "/dev/full"));
}

TEST_F(FullDisk, AFileSystemThatFillsUpFailsTheWritersOfItsFiles)
{
    tervox_test::small_disk disk(64);
    if (!disk.mounted()) GTEST_SKIP() << "no small file system can be mounted here";
    // Both outputs lie on the one small disk and compete for its space, so which of them runs out
    // first is left open.
    const std::string text = disk.file("packets.txt"), wave = disk.file("w.wfm");
    const read_on_result r = read_with([&](point3dstream_handle h) {
        ASSERT_EQ(tervox_point3dstream_add_demultiplexer(h, text.c_str(), nullptr, "data"), 0) << last_error();
        // The last argument 1 asks for the index as well, which is written to the wave path with
        // ".idx" appended.
        ASSERT_EQ(tervox_point3dstream_add_wave(h, wave.c_str(), 1), 0) << last_error();
    });
    // Each writer's first failure, whichever the disk refused first; each names its own file.
    ASSERT_EQ(r.failures.size(), 2u);
    bool text_failed = false, wave_failed = false;
    for (const std::string& failure : r.failures) {
        // The flags gather over both failures, so their order does not matter. Two failures from
        // the same writer would leave one flag false.
        text_failed = text_failed || failure == no_space("file_packets", text);
        wave_failed =
            wave_failed || failure == no_space("wfmwriter", wave) || failure == no_space("wfmwriter", wave + ".idx");
    }
    EXPECT_TRUE(text_failed && wave_failed) << r.failures[0] << "\n" << r.failures[1];
    EXPECT_TRUE(same_points(r.points, whole));
    EXPECT_EQ(close_status, -1);
    // Two writers failed but the close leaves one message, that of the packet text, which was
    // attached first.
    EXPECT_EQ(close_message, no_space("file_packets", text));
}
