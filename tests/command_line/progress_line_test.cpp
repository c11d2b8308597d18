// The progress line: its text, and its drawings, which come at most ten a second
// however often the work reports, and end with the last amount and a line feed.

#include "progress_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using tervox_tools::progress_line;
using tervox_tools::progress_text;
using tervox_tools::progress_unit;

TEST(ProgressText, AmountRateShareAndTimeLeft)
{
    struct text_case {
        std::uint64_t done, total;
        double seconds;
        progress_unit unit;
        const char* text;
    };
    const text_case cases[] = {
        {0, 0, 0, progress_unit::points, "0 points"},
        {1234567, 0, 2, progress_unit::points, "1.23 M points, 617 k points/s"},
        {512, 0, 1, progress_unit::bytes, "512 B, 512 B/s"},
        {50000000, 200000000, 10, progress_unit::bytes, "50.0 MB, 5.00 MB/s, 25.0 %, 0:30 left"},
        {1000, 4000000, 1, progress_unit::bytes, "1.00 kB, 1.00 kB/s, 0.0 %, 1:06:39 left"},
        {999499, 0, 1, progress_unit::points, "999 k points, 999 k points/s"},
        {999500, 0, 1, progress_unit::points, "1.00 M points, 1.00 M points/s"},
        // Before any time has passed there is no rate, so no time left.
        {10, 100, 0, progress_unit::bytes, "10 B, 10.0 %"},
        // A stream that grew past the size known at the start: no share.
        {300, 200, 1, progress_unit::bytes, "300 B, 300 B/s"},
    };
    for (const text_case& c : cases) EXPECT_EQ(progress_text(c.done, c.total, c.seconds, c.unit), c.text);
}

namespace {

// The drawings in order: the texts between carriage returns, the line feed dropped.
std::vector<std::string> drawings_of(const std::string& written)
{
    std::vector<std::string> drawings;
    std::istringstream in(written);
    std::string piece;
    std::getline(in, piece, '\r'); // nothing before the first
    while (std::getline(in, piece, '\r')) drawings.push_back(piece);
    if (!drawings.empty() && drawings.back().back() == '\n') drawings.back().pop_back();
    return drawings;
}

} // namespace

TEST(ProgressLine, DrawsAtMostTenTimesASecondAndEndsWithTheLastAmount)
{
    std::ostringstream out;
    const auto start = progress_line::clock::time_point{} + std::chrono::hours(1);
    progress_line line(out, "tool", progress_unit::points, 0, start);
    // A report every millisecond for two seconds.
    for (int ms = 1; ms <= 2000; ++ms) line.update(std::uint64_t(ms) * 10, start + std::chrono::milliseconds(ms));
    line.finish(start + std::chrono::milliseconds(2001));
    EXPECT_EQ(out.str().back(), '\n');

    const std::vector<std::string> drawings = drawings_of(out.str());
    // The first report, one every 100 ms after it, and the last amount.
    EXPECT_EQ(drawings.size(), 21u);
    EXPECT_EQ(drawings.size(), line.drawings());
    EXPECT_EQ(drawings.front().rfind("tool: 10 points, ", 0), 0u) << drawings.front();
    EXPECT_EQ(drawings.back().rfind("tool: 20.0 k points, ", 0), 0u) << drawings.back();
    // Each drawing covers the one before it.
    for (std::size_t i = 1; i < drawings.size(); ++i) EXPECT_GE(drawings[i].size(), drawings[i - 1].size());

    line.update(1, start + std::chrono::seconds(10));
    EXPECT_EQ(line.drawings(), 21u) << "a finished line draws nothing";
}

TEST(ProgressLine, AMessageInTheMiddleGetsALineOfItsOwn)
{
    std::ostringstream out;
    const auto start = progress_line::clock::time_point{} + std::chrono::hours(1);
    progress_line line(out, "tool", progress_unit::points, 0, start);
    line.make_room_for_message(); // nothing drawn yet: nothing to end
    line.update(5, start);
    line.make_room_for_message();
    out << "tool: a message\n";
    line.update(7, start + std::chrono::seconds(1));
    line.finish(start + std::chrono::seconds(1));
    EXPECT_EQ(out.str(), "\rtool: 5 points\ntool: a message\n\rtool: 7 points, 7 points/s\n");
}

TEST(ProgressLine, AShortWorkShowsItsOneDrawingAndALineFeed)
{
    std::ostringstream out;
    const auto start = progress_line::clock::time_point{} + std::chrono::hours(1);
    progress_line line(out, "tool", progress_unit::bytes, 2048, start);
    line.update(2048, start + std::chrono::milliseconds(20));
    line.finish(start + std::chrono::milliseconds(30));
    EXPECT_EQ(out.str(), "\rtool: 2.05 kB, 102 kB/s, 100.0 %, 0:00 left\n");
}
