// Waveform writers attached to a point stream through the exported functions.

#include "capi_helpers.h"

#include "simulator/byte_sink.h"
#include "simulator/packet_builder.h"
#include "simulator/single_stream.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace capi_test;
namespace fs = std::filesystem;

namespace {

// Each test gets a freshly opened stream whose only shot has no echo. It therefore delivers no
// points, and a writer attached to it has no waveform to record.
class AddWave : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string bytes;
        tervox_sim::string_sink sink(bytes);
        tervox_sim::single_stream s(sink);
        tervox_sim::packet_builder shot("laser_shot_2angles");
        shot.set("systime", 5u);
        s.write(shot);
        s.write(tervox_sim::packet_builder("frame_stop"));
        s.finish();
        const std::string path = dir.file("s.qvs");
        tervox_test::write_file(path, bytes);
        ASSERT_EQ(tervox_point3dstream_open(path.c_str(), 0, &h), 0) << last_error();
    }
    // Tests that close the stream themselves set h to nullptr, so that the same handle is not
    // closed a second time here. This runs before the members are destroyed, so dir still exists
    // when the stream closes.
    void TearDown() override { tervox_point3dstream_close(h); }

    tervox_test::temp_dir dir;
    point3dstream_handle h = nullptr;
};

} // namespace

TEST_F(AddWave, ASecondWriterRemovesTheFirstWritersFilesAndCloseFinishesIt)
{
    const std::string first = dir.file("first.wfm");
    const std::string second = dir.file("second.wfm");
    ASSERT_EQ(tervox_point3dstream_add_wave(h, first.c_str(), 1), 0) << last_error();
    // Both files exist as soon as the call returns, before anything has been read.
    EXPECT_TRUE(fs::exists(first));
    EXPECT_TRUE(fs::exists(first + ".idx"));
    ASSERT_EQ(tervox_point3dstream_add_wave(h, second.c_str(), 1), 0) << last_error();
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(first + ".idx"));
    std::uint32_t got = 0;
    std::int32_t end_of_frame = 0;
    ASSERT_EQ(tervox_point3dstream_read(h, 10, nullptr, nullptr, nullptr, &got, &end_of_frame), 0);
    // The sizes and the entry count are checked only after closing, because closing is what
    // finishes the writer.
    tervox_point3dstream_close(h);
    h = nullptr;
    ASSERT_TRUE(fs::exists(second));
    ASSERT_TRUE(fs::exists(second + ".idx"));
    EXPECT_EQ(fs::file_size(second), 32u) << "the magic only: no record";
    // Index: magic, entry size 163, entry count 0 written by finish.
    const std::string index = tervox_test::read_file(second + ".idx");
    // 32 bytes of magic and two 4-byte little-endian numbers make 40.
    ASSERT_EQ(index.size(), 40u);
    // The cast matters where char is signed: 0x82 would otherwise compare as a negative number.
    EXPECT_EQ(static_cast<unsigned char>(index[31]), 0x82);
    EXPECT_EQ(index.substr(32, 4), std::string("\xA3\0\0\0", 4));
    EXPECT_EQ(index.substr(36, 4), std::string(4, '\0'));
}

TEST_F(AddWave, WithoutIndexNoIndexFileIsMade)
{
    const std::string path = dir.file("plain.wfm");
    ASSERT_EQ(tervox_point3dstream_add_wave(h, path.c_str(), 0), 0) << last_error();
    tervox_point3dstream_close(h);
    h = nullptr;
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path + ".idx"));
}

TEST_F(AddWave, TheSamePathAgainKeepsTheNewWritersFiles)
{
    const std::string path = dir.file("same.wfm");
    ASSERT_EQ(tervox_point3dstream_add_wave(h, path.c_str(), 1), 0) << last_error();
    // Replacing a writer removes the files of the old one. Here both have the same names, so the
    // removal must not hit the files that the new writer has just made.
    ASSERT_EQ(tervox_point3dstream_add_wave(h, path.c_str(), 1), 0) << last_error();
    tervox_point3dstream_close(h);
    h = nullptr;
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(fs::exists(path + ".idx"));
}

TEST_F(AddWave, FilesThatCannotBeCreatedFailTheCallAndKeepTheEarlierWriter)
{
    const std::string good = dir.file("good.wfm");
    ASSERT_EQ(tervox_point3dstream_add_wave(h, good.c_str(), 1), 0) << last_error();
    const std::string bad = dir.file("missing-folder/x.wfm");
    // The failed call must leave the attached writer in place, which the read and the files at the
    // end of the test confirm.
    EXPECT_EQ(tervox_point3dstream_add_wave(h, bad.c_str(), 1), -1);
    EXPECT_EQ(last_error(), "Could not open \"" + bad + "\" for writing!");
    // A null path is treated as an empty name, as the message with empty quotes shows.
    EXPECT_EQ(tervox_point3dstream_add_wave(h, nullptr, 0), -1);
    EXPECT_EQ(last_error(), "Could not open \"\" for writing!");
    EXPECT_EQ(tervox_point3dstream_add_wave(h, "", 0), -1);
    std::uint32_t got = 0;
    std::int32_t end_of_frame = 0;
    EXPECT_EQ(tervox_point3dstream_read(h, 10, nullptr, nullptr, nullptr, &got, &end_of_frame), 0);
    tervox_point3dstream_close(h);
    h = nullptr;
    EXPECT_TRUE(fs::exists(good)) << "the earlier writer stayed and was finished";
    EXPECT_TRUE(fs::exists(good + ".idx"));
}

TEST_F(AddWave, AnEmptyNameWithIndexLeavesNoIndexFileBehind)
{
    const auto cwd = fs::current_path();
    // With an empty name the index would be called just ".idx" and land in the current folder. The
    // test moves into its own folder to look for it there.
    fs::current_path(dir.path());
    EXPECT_EQ(tervox_point3dstream_add_wave(h, "", 1), -1);
    // The result is stored first and tested after the old folder is restored, since the current
    // folder belongs to the whole process and later tests rely on it.
    const bool stray_index = fs::exists(".idx");
    fs::current_path(cwd);
    EXPECT_FALSE(stray_index);
}
