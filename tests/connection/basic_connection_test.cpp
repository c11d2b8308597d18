/*
 * Checks the shared base of the read connections through a small in-memory subclass that hands out
 * a fixed text in short pieces. The base's read calls the overridden readsome until the count is
 * reached or the text ends, while readsome updates gcount, eof and position on each call. The
 * default stream name, made from the UTC time, is checked for fixed moments and on a new
 * connection.
 */
#include "connection/basic_connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

using namespace std::chrono;

namespace {

// Delivers a fixed text in pieces of at most `piece` bytes, to see that read
// joins them.
class text_source : public tessel::basic_rconnection {
public:
    text_source(std::string text, std::uint32_t piece) : text_(std::move(text)), piece_(piece) {}

    std::uint32_t readsome(char* buffer, std::uint32_t n) override
    {
        ++calls;
        // The smallest of request, piece limit and bytes left, so next_ can't pass the end: in
        // pieces of 3, a read of 7 gets 3, 3 and 1.
        const auto k = static_cast<std::uint32_t>(std::min<std::size_t>({n, piece_, text_.size() - next_}));
        std::copy_n(text_.data() + next_, k, buffer);
        next_ += k;
        gcount = k;
        // A request for zero bytes also gives k == 0, so n must be tested too, or it would pass
        // for the end of the text.
        if (k == 0 && n != 0) eof = true;
        position += k;
        return k;
    }

    int calls = 0;

private:
    std::string text_;
    std::uint32_t piece_;
    std::size_t next_ = 0;
};

} // namespace

TEST(UnnamedStreamName, FormatsTheUtcTime)
{
    const sys_days day = year{2026} / January / 19;
    EXPECT_EQ(tessel::unnamed_stream_name(day + 9h + 30min + 15s + 999ms), "UNNAMED_260119_093015");
    const sys_days turn = year{1999} / December / 31;
    EXPECT_EQ(tessel::unnamed_stream_name(turn + 23h + 59min + 59s), "UNNAMED_991231_235959");
    EXPECT_EQ(tessel::unnamed_stream_name(sys_days{year{2100} / March / 1}), "UNNAMED_000301_000000");
}

TEST(UnnamedStreamName, IsTheNameOfAFreshConnection)
{
    // The clock may reach the next second while source is made, so its name may match either
    // sample.
    const auto before = tessel::unnamed_stream_name(system_clock::now());
    const text_source source("", 1);
    const auto after = tessel::unnamed_stream_name(system_clock::now());
    EXPECT_EQ(source.name.size(), 21u);
    EXPECT_TRUE(source.name == before || source.name == after) << source.name;
    EXPECT_FALSE(source.eof);
    EXPECT_EQ(source.gcount, 0u);
    EXPECT_EQ(source.position, 0u);
}

TEST(BasicRconnectionRead, JoinsPiecesUntilTheCountIsReached)
{
    text_source source("abcdefghij", 3);
    char buffer[8] = {};
    EXPECT_TRUE(source.read(buffer, 7));
    EXPECT_EQ(source.gcount, 7u);
    EXPECT_EQ(std::string(buffer, 7), "abcdefg");
    EXPECT_EQ(source.position, 7u);
    EXPECT_EQ(source.tellg(), 7u);
    EXPECT_FALSE(source.eof);
}

TEST(BasicRconnectionRead, StopsAtTheEndOfInputAndThenFails)
{
    text_source source("abcdef", 4);
    char buffer[10] = {};
    // The pieces are 4, 2 and then 0 bytes; the empty one sets eof and ends the read short.
    EXPECT_FALSE(source.read(buffer, 10));
    EXPECT_EQ(source.gcount, 6u);
    EXPECT_TRUE(source.eof);
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
    try {
        source.read(buffer, 1);
        FAIL() << "a read after the end must fail";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "basic_rconnection: attempt to read beyond end of input!");
    }
}

TEST(BasicRconnectionRead, OfZeroBytesAsksTheSourceOnce)
{
    text_source source("abc", 4);
    char buffer[1];
    EXPECT_TRUE(source.read(buffer, 0));
    EXPECT_EQ(source.calls, 1);
    EXPECT_EQ(source.gcount, 0u);
}
