// The file writer: a file of its own, replaced at construction, flushed line by line.

#include "packet_lines.h"

#include "support/temp_dir.h"
#include "textout/file_packets.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace textout_test;
using tervox_test::read_text_file;

namespace {

TEST(FilePackets, ReplacesTheFileAndFlushesEveryLine)
{
    tervox_test::temp_dir dir;
    const std::string path = dir.file("packets.txt");
    tervox_test::write_file(path, "old content that must go\n");
    {
        // The file must read as empty before anything is dispatched, so the old content goes in
        // the constructor and not with the first line.
        file_packets writer(path);
        EXPECT_TRUE(writer.is_open());
        EXPECT_EQ(writer.file_name(), path);
        EXPECT_EQ(read_text_file(path), "");

        // long_packet builds 0xFFFFFFFF, then 10 << 16 | 2 = 0x000A0002, then the three body
        // words. The second word gives the "(10.2)" of the line.
        std::vector<word> shot = long_packet(10, 2, {100, 200, 300});
        dispatch(writer, shot);
        // Another program sees the complete line while the writer is still open.
        EXPECT_EQ(read_text_file(path), "laser_shot_2angles (10.2), 100, 200, 300\n");

        std::vector<word> stop = long_packet(15, 0);
        dispatch(writer, stop);
        EXPECT_EQ(read_text_file(path), "laser_shot_2angles (10.2), 100, 200, 300\nframe_stop (15.0)\n");
    }
    // Destroying the writer must add nothing to the text, neither a repeated line nor a closing
    // one.
    EXPECT_EQ(read_text_file(path), "laser_shot_2angles (10.2), 100, 200, 300\nframe_stop (15.0)\n");
}

TEST(FilePackets, WritesOnlyTheSelectedTypes)
{
    tervox_test::temp_dir dir;
    const std::string path = dir.file("status.txt");
    file_packets writer(path);
    writer.selection = tessel::class_selection("protocol");
    std::vector<word> shot = long_packet(10, 2, {1, 2, 3});
    std::vector<word> stop = long_packet(15, 0);
    // The unselected packet goes first, so a line that slipped past the selection would stand
    // before the expected one.
    dispatch(writer, shot);
    dispatch(writer, stop);
    EXPECT_EQ(read_text_file(path), "frame_stop (15.0)\n");
}

TEST(FilePackets, AFileThatCannotBeCreatedLosesItsLinesSilently)
{
    tervox_test::temp_dir dir;
    // The test doesn't create the parent folder, so the open fails. The constructor doesn't throw;
    // is_open() is how the caller learns of it.
    const std::string path = dir.file("missing-folder/packets.txt");
    file_packets writer(path);
    EXPECT_FALSE(writer.is_open());
    std::vector<word> units_2 = long_packet(2, 2, {0, 0, 0, 0, 0, 0});
    EXPECT_NO_THROW(dispatch(writer, units_2));
    EXPECT_FALSE(writer.try_older_versions);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(FilePackets, OpenOrThrowNamesTheFile)
{
    tervox_test::temp_dir dir;
    const std::string path = dir.file("missing-folder/packets.txt");
    try {
        file_packets::open_or_throw(path);
        // Reached only if nothing was thrown. FAIL also leaves the test, so the successful open
        // below is then not tried.
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Could not open \"" + path + "\" for writing!");
    }
    EXPECT_FALSE(std::filesystem::exists(path));

    const auto writer = file_packets::open_or_throw(dir.file("ok.txt"));
    ASSERT_TRUE(writer);
    EXPECT_TRUE(writer->is_open());
}

TEST(FilePackets, TwoWritersOfOneFileHaveTheirOwnPositions)
{
    tervox_test::temp_dir dir;
    const std::string path = dir.file("shared.txt");
    file_packets first(path);
    file_packets second(path);
    std::vector<word> start = long_packet(14, 0);
    std::vector<word> stop = long_packet(15, 0);
    dispatch(first, start);
    // This line has 18 bytes and the one before it 19, so the earlier line's newline survives at
    // offset 18 as the second newline.
    dispatch(second, stop);
    // Both wrote at position 0: the second line overwrites the first's first bytes.
    EXPECT_EQ(read_text_file(path), "frame_stop (15.0)\n\n");
}

} // namespace
