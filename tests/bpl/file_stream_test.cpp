// Bit-exact output through the file buffer: alignments, seeks back, open modes and states.

#include "bpl/bstream.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

using namespace bpl;
using tervox_test::read_file;
using tervox_test::temp_dir;
using tervox_test::write_file;

namespace {

// Builds expected file contents from plain numbers. Zero bytes are kept, which a string literal
// read as a C string would cut off.
std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

class FileStream : public ::testing::Test {
protected:
    // Declared before path, whose initializer uses it; members are initialized in order of
    // declaration.
    temp_dir dir;
    std::string path = dir.file("bits.bin");
};

} // namespace

TEST_F(FileStream, ThreeBitsThenFiveBitsFormOneByte)
{
    {
        // The inner scope destroys the stream, and so gets the last bits into the file, before the
        // file is read back.
        ofbstream out(path);
        ASSERT_TRUE(out.good());
        out << bits(5, 3) << bits(1, 5); // 101 then 00001: 0000 1101
    }
    EXPECT_EQ(read_file(path), bytes({0x0D}));
}

TEST_F(FileStream, FourBitsThenSixteenBitsCrossTwoBytes)
{
    {
        ofbstream out(path);
        out << bits(0xA, 4) << bits(0x1234, 16); // 0xA in the low nibble, then 0x1234 shifted up by 4
        // Twenty bits are two bytes and four bits. The file still gets a whole third byte, with
        // zeros in its unused upper half.
        EXPECT_EQ(out.tellp(), bit_position(2, 4));
    }
    EXPECT_EQ(read_file(path), bytes({0x4A, 0x23, 0x01}));
}

TEST_F(FileStream, SeekingBackToBit288ReplacesExactlyBytes36To39)
{
    std::string expected;
    {
        ofbstream out(path);
        for (int i = 0; i < 64; ++i) {
            out << static_cast<unsigned char>(0xA0 + i);
            expected.push_back(static_cast<char>(0xA0 + i));
        }
        // The same two-step seek with which wfmwriter::finish reaches its record count.
        out.seekp(0, 256, std::ios_base::beg).seekp(0, 32, std::ios_base::cur);
        EXPECT_EQ(out.tellp(), bit_position(36, 0));
        out << bits(0x04030201, 32);
        EXPECT_TRUE(out.good());
    }
    // Bytes 40 to 63 have to survive too: closing after a seek back must not cut the file at the
    // current position.
    expected.replace(36, 4, bytes({1, 2, 3, 4}));
    EXPECT_EQ(read_file(path), expected);
}

TEST_F(FileStream, WritingInsideAByteKeepsTheFileBitsAroundIt)
{
    write_file(path, bytes({0xFF, 0xFF, 0xFF}));
    {
        ofbstream out(path, std::ios_base::in | std::ios_base::out); // existing content stays
        out.seekp(1, 3, std::ios_base::beg);
        out << bits(0, 2); // bits 11 and 12
        out.seekp(0, 21, std::ios_base::beg);
        out << bits(0, 1); // bit 21
    }
    // Bits 11 and 12 are bits 3 and 4 of byte 1, so 0xFF loses 0x18 and becomes 0xE7. Bit 21 is
    // bit 5 of byte 2, which loses 0x20 and becomes 0xDF.
    EXPECT_EQ(read_file(path), bytes({0xFF, 0xE7, 0xDF}));
}

TEST_F(FileStream, FloatsTextsAndCodes)
{
    {
        ofbstream out(path);
        // The float is cut towards zero, not rounded: the nearest one to 0.1 is 0x3DCCCCCD, but
        // the expected bytes are those of 0x3DCCCCCC.
        out << f32(0.1) << f64(-2.0);
        out << bits(1, 3) << "ab" << std::string("") << omega_code{5} << omega_code{0} << omega_code{3};
    }
    // After the 96 float bits: 1 0 0, 'a' 'b' 0 and the empty text's 0 shifted by 3 bits, then the
    // codes 101010, 0, 101000 (13 bits from bit 131).
    std::string expected = bytes({0xCC, 0xCC, 0xCC, 0x3D, 0, 0, 0, 0, 0, 0, 0, 0xC0});
    // 'a' is 0x61; shifted by three bits and joined with the leading 1 it gives 0x309, so 0x09 is
    // stored and 3 carries into the next byte. The codes end at bit 144, exactly at the end of
    // byte 17.
    expected += bytes({0x09, 0x13, 0x03, 0x00, 0xA8, 0x14});
    EXPECT_EQ(read_file(path), expected);
}

TEST_F(FileStream, SeekFromTheEndIsUnsupported)
{
    ofbstream out(path);
    out << bits(3, 7);
    try {
        out.seekp(0, 0, std::ios_base::end);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "unsupported seek operation");
    }
    // The exception comes from the buffer itself, whatever the offset.
    EXPECT_THROW(out.rdbuf()->pubseekoff(-1, 0, std::ios_base::end), std::runtime_error);
}

TEST_F(FileStream, SeekBeforeTheStartFailsAndKeepsThePosition)
{
    ofbstream out(path);
    out << bits(3, 12);
    // The position is bit 12, so two bytes back would be bit -4. The buffer reports this by an
    // invalid position and stays where it was.
    EXPECT_FALSE(out.rdbuf()->pubseekoff(-2, 0, std::ios_base::cur).is_valid());
    EXPECT_EQ(out.rdbuf()->pubseekoff(0, 0, std::ios_base::cur), bit_position(1, 4));
    // Thirteen bits back from bit 12 is just one bit too far. Through the stream the same failure
    // shows as failbit.
    out.seekp(0, -13, std::ios_base::cur);
    EXPECT_EQ(out.rdstate(), iobs_base::failbit);
    EXPECT_FALSE(out.tellp().is_valid()); // not good: the invalid position
}

TEST_F(FileStream, OpenModes)
{
    using std::ios_base;
    const auto in = ios_base::in, out = ios_base::out, app = ios_base::app, trunc = ios_base::trunc;
    struct mode_case {
        ios_base::openmode requested;
        bool opens;
        ios_base::openmode opened;
    };
    // app counts as out. Writing without in empties the file, even for app alone, while in
    // together with out or app keeps the contents. trunc is accepted only with out and without
    // app. A file opened for writing is opened for reading as well.
    const mode_case cases[] = {
        {in, true, in},
        {out, true, in | out | trunc},
        {app, true, in | out | trunc},
        {out | app, true, in | out | trunc},
        {out | trunc, true, in | out | trunc},
        {in | out | trunc, true, in | out | trunc},
        {in | out, true, in | out},
        {in | app, true, in | out},
        {in | out | app, true, in | out},
        {out | ios_base::binary | ios_base::ate, true, in | out | trunc}, // other bits do not count
        {trunc, false, {}},
        {in | trunc, false, {}},
        {app | trunc, false, {}},
        {in | app | trunc, false, {}},
        {in | out | app | trunc, false, {}},
        {ios_base::openmode{}, false, {}},
    };
    for (const auto& c : cases) {
        // Written anew for each case, since the case before may have emptied it.
        write_file(path, "existing");
        bfilebuf buffer;
        const bool opened = buffer.open(path, c.requested) != nullptr;
        ASSERT_EQ(opened, c.opens) << c.requested;
        if (!opened) {
            // A refused mode must not touch the file, even when it contains trunc.
            EXPECT_EQ(read_file(path), "existing");
            continue;
        }
        EXPECT_EQ(buffer.opened_mode(), c.opened) << c.requested;
        buffer.close();
        const bool truncated = (c.opened & trunc) != 0;
        EXPECT_EQ(read_file(path), truncated ? "" : "existing") << c.requested;
    }
}

TEST_F(FileStream, InOutWithoutTruncateNeedsAnExistingFile)
{
    bfilebuf buffer;
    // Reading and writing without trunc never creates the file; the open with out below does.
    EXPECT_EQ(buffer.open(path, std::ios_base::in | std::ios_base::out), nullptr);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_NE(buffer.open(path, std::ios_base::out), nullptr);
    EXPECT_EQ(buffer.open(path, std::ios_base::out), nullptr) << "already open";
    EXPECT_NE(buffer.close(), nullptr);
    EXPECT_EQ(buffer.close(), nullptr) << "not open";
}

TEST_F(FileStream, FailedOpenLeavesTheStreamFailedAndWritesNothing)
{
    ofbstream out(dir.file("no/such/folder/x.bin"));
    EXPECT_FALSE(out.is_open());
    EXPECT_EQ(out.rdstate(), iobs_base::failbit);
    // A write to a failed stream is dropped, and the state stays at failbit without badbit.
    out << bits(1, 1);
    EXPECT_EQ(out.rdstate(), iobs_base::failbit);
    EXPECT_FALSE(out.tellp().is_valid());

    ofbstream empty_name{std::string()};
    EXPECT_FALSE(empty_name.is_open());
    EXPECT_TRUE(empty_name.fail());

    // The same stream object can be used again after a failed open.
    out.open(path);
    EXPECT_TRUE(out.good()) << "a successful open clears the state";
}

TEST_F(FileStream, WritingToAReadOnlyBufferIsAShortWrite)
{
    write_file(path, "x");
    bfilebuf buffer;
    ASSERT_NE(buffer.open(path, std::ios_base::in), nullptr);
    obstream out(&buffer);
    // The first write reaches the buffer, which takes nothing, and that sets badbit. The second
    // finds the stream already bad and adds failbit.
    out << bits(1, 3);
    EXPECT_EQ(out.rdstate(), iobs_base::badbit);
    out << bits(1, 3);
    EXPECT_EQ(out.rdstate(), iobs_base::badbit | iobs_base::failbit);
}

TEST_F(FileStream, CloseReportsAFailedWrite)
{
    // This Linux device can be opened, but writes to it fail as if the disk were full. Other
    // systems skip the test.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    ofbstream out("/dev/full");
    ASSERT_TRUE(out.is_open());
    for (int i = 0; i < 20000; ++i) out << bits(0x5A5A5A5A, 32);
    // Buffered data may meet the error only when it is flushed, so the state is checked after the
    // close and not after each write.
    out.close();
    EXPECT_TRUE(out.fail());
}

TEST(StreamState, ClearThrowsForBitsInTheExceptionMask)
{
    bfilebuf buffer;
    obstream out(&buffer);
    EXPECT_TRUE(out.good());
    out.exceptions(iobs_base::failbit);
    try {
        out.setstate(iobs_base::failbit);
        FAIL() << "no exception";
    } catch (const std::ios_base::failure& e) {
        EXPECT_STREQ(e.what(), "basic_iobs::clear");
    }
    // The bit is set before the exception is thrown, so it remains afterwards.
    EXPECT_EQ(out.rdstate(), iobs_base::failbit);

    out.exceptions(iobs_base::goodbit);
    out.clear();
    out.exceptions(iobs_base::badbit);
    EXPECT_NO_THROW(out.setstate(iobs_base::failbit)); // not in the mask
    EXPECT_THROW(out.setstate(iobs_base::badbit), std::ios_base::failure);
    // The failbit set silently one step earlier is still there beside the badbit that threw.
    EXPECT_EQ(out.rdstate(), iobs_base::failbit | iobs_base::badbit);

    obstream without_buffer(nullptr);
    EXPECT_EQ(without_buffer.rdstate(), iobs_base::badbit);
    // clear cannot make a stream without a buffer good: badbit comes straight back.
    without_buffer.clear();
    EXPECT_EQ(without_buffer.rdstate(), iobs_base::badbit) << "no buffer: always bad";
}

namespace {

// A buffer whose put area is always full and whose overflow throws.
class throwing_buffer : public bstreambuf {
protected:
    int_type overflow(int_type) override { throw std::logic_error("device gone"); }
};

} // namespace

TEST(StreamState, ExceptionFromTheBufferAddsBadbitAndIsRethrownOnlyWhenMasked)
{
    throwing_buffer buffer;
    obstream out(&buffer);
    // With an empty mask the exception is swallowed and only badbit tells of it.
    EXPECT_NO_THROW(out << bits(1, 4));
    EXPECT_EQ(out.rdstate(), iobs_base::badbit);

    // Cleared so that the next write reaches the buffer again and is not stopped by the old
    // badbit.
    out.clear();
    out.exceptions(iobs_base::badbit);
    // std::logic_error is unrelated to std::ios_base::failure, so this tells a rethrow from the
    // exception that a masked bit raises elsewhere.
    EXPECT_THROW(out << bits(1, 4), std::logic_error); // the original exception
    EXPECT_EQ(out.rdstate(), iobs_base::badbit);
}
