// Demultiplexers attached to a point stream through the exported functions.

#include "capi_helpers.h"

#include "simulator/byte_sink.h"
#include "simulator/packet_builder.h"
#include "simulator/single_stream.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace capi_test;
using tervox_sim::packet_builder;

namespace {

// getline gives no empty line after the last line end, so the number of lines equals the number of
// lines written.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
#if defined(_WIN32)
        // Text files end their lines with a carriage return and a line feed on Windows.
        if (line.ends_with('\r')) line.pop_back();
#endif
        lines.push_back(line);
    }
    return lines;
}

// The recording holds, in this order, a header, units, hk_rtc, a shot with a short id, its echo
// and frame_stop, followed by the void packet that ends it. The tests select from these by name or
// class and compare the text lines.
class Demultiplexer : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string bytes;
        tervox_sim::string_sink sink(bytes);
        tervox_sim::single_stream s(sink);
        const unsigned short_types[] = {tessel::type::laser_shot_2angles};
        // The short id has to be defined before the shot below is written with it.
        s.define_short_ids(short_types); // a header packet (1.0)
        packet_builder units("units");
        units.set("range_unit", 0.5).set("line_circle_count", 4u).set("frame_circle_count", 8u).set("time_unit", 0.25);
        s.write(units);
        packet_builder rtc("hk_rtc");
        // The fields between these two are left unset and must show up as 0 in the text.
        rtc.set("field_0", 26u).set("field_5", 59u);
        s.write(rtc);
        packet_builder shot("laser_shot_2angles");
        shot.set("systime", 4u);
        s.write(shot, tervox_sim::header_kind::short_id);
        packet_builder echo("echo");
        echo.set("range", 3).set("amplitude", 9u);
        s.write(echo);
        s.write(packet_builder("frame_stop"));
        s.finish();
        path = dir.file("stream.qvs");
        tervox_test::write_file(path, bytes);
        ASSERT_EQ(tervox_point3dstream_open(path.c_str(), 0, &h), 0) << last_error();
    }
    void TearDown() override { tervox_point3dstream_close(h); }

    // Packets reach the demultiplexers while points are read, so this reads until a call returns
    // no point. The arrays are null because only the count matters here.
    void read_to_end()
    {
        std::uint32_t got = 0;
        std::int32_t end_of_frame = 0;
        do {
            ASSERT_EQ(tervox_point3dstream_read(h, 100, nullptr, nullptr, nullptr, &got, &end_of_frame), 0)
                << last_error();
        } while (got > 0);
    }

    tervox_test::temp_dir dir;
    std::string path;
    point3dstream_handle h = nullptr;
};

} // namespace

TEST_F(Demultiplexer, StatusClassGetsStatusAndHeaderPackets)
{
    const std::string out = dir.file("status.txt");
    ASSERT_EQ(tervox_point3dstream_add_demultiplexer(h, out.c_str(), nullptr, "status"), 0) << last_error();
    // The stream stays open while the file is examined, so the lines must have reached it by the
    // time the last read returns.
    read_to_end();
    // The header packet was fetched by open and is dispatched by the first read.
    const auto lines = lines_of(tervox_test::read_file(out));
    ASSERT_EQ(lines.size(), 2u) << tervox_test::read_file(out);
    // rfind with start 0 tests only how the line begins; the list of types after it is not
    // compared.
    EXPECT_EQ(lines[0].rfind("header (1.0), \"\", \"\", \"\", [{", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "hk_rtc (10000.0), 26, 0, 0, 0, 0, 59");
}

TEST_F(Demultiplexer, NamesAndClassesUniteAndEachWriterGetsItsLinesInOrderOfAttachment)
{
    const std::string first = dir.file("first.txt");
    const std::string second = dir.file("second.txt");
    // Names are separated by any number of spaces, and their order does not matter: units comes
    // out before frame_stop, as in the stream. The header line arrives although it is not named.
    ASSERT_EQ(tervox_point3dstream_add_demultiplexer(h, first.c_str(), "  frame_stop   units ", nullptr), 0);
    // A name and a class together select the union of both. The unknown name is skipped and does
    // not fail the call.
    ASSERT_EQ(tervox_point3dstream_add_demultiplexer(h, second.c_str(), "laser_shot_2angles no_such_type", "protocol"),
              0);
    read_to_end();
    tervox_point3dstream_close(h);
    h = nullptr;
    const auto a = lines_of(tervox_test::read_file(first));
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].rfind("header (1.0)", 0), 0u);
    EXPECT_EQ(a[1], "units (2.0), 5.0000000e-01, 4, 8, 2.5000000e-01");
    EXPECT_EQ(a[2], "frame_stop (15.0)");
    const auto b = lines_of(tervox_test::read_file(second));
    // protocol: header, frame_stop and the final void packet; the short-id shot.
    ASSERT_EQ(b.size(), 4u) << tervox_test::read_file(second);
    // The shot was written with a short id but is listed under its full one, 10.2. The 4 is its
    // systime.
    EXPECT_EQ(b[1], "laser_shot_2angles (10.2), 4, 0, 0");
    EXPECT_EQ(b[2], "frame_stop (15.0)");
    EXPECT_EQ(b[3], "void_data (65535.65535)");
}

TEST_F(Demultiplexer, NoNamesCreateNoFileAndAnUncreatableFileFailsTheCall)
{
    const std::string none = dir.file("none.txt");
    // A blank list and two null pointers both select nothing. That is a success, but no file may
    // appear.
    EXPECT_EQ(tervox_point3dstream_add_demultiplexer(h, none.c_str(), "   ", nullptr), 0);
    EXPECT_EQ(tervox_point3dstream_add_demultiplexer(h, none.c_str(), nullptr, nullptr), 0);
    EXPECT_FALSE(std::filesystem::exists(none));

    const std::string bad = dir.file("no-such-folder/out.txt");
    // The class would select packets, so the file is really needed and the missing folder makes
    // the call fail.
    EXPECT_EQ(tervox_point3dstream_add_demultiplexer(h, bad.c_str(), nullptr, "all"), -1);
    EXPECT_EQ(last_error(), "Could not open \"" + bad + "\" for writing!");
    read_to_end(); // the stream stays readable
}
