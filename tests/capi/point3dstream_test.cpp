// The point stream through the exported functions, on streams written by hand.

#include "capi_helpers.h"

#include "simulator/byte_sink.h"
#include "simulator/packet_builder.h"
#include "simulator/single_stream.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

using namespace capi_test;
using tervox_sim::packet_builder;

namespace {

// A stream file of the packets that write() puts into the single layout.
std::string stream_file(const tervox_test::temp_dir& dir, const std::string& name,
                        const std::function<void(tervox_sim::single_stream&)>& write)
{
    // The sink is built on bytes and the stream on the sink, so they are declared in that order.
    // write() decides which packets go in and in what order; its calls run to the end before this
    // function returns.
    std::string bytes;
    tervox_sim::string_sink sink(bytes);
    tervox_sim::single_stream stream(sink);
    write(stream);
    // This comes before bytes is saved, so that whatever finishing the stream adds is in the file
    // too.
    stream.finish();
    const std::string path = dir.file(name);
    tervox_test::write_file(path, bytes);
    return path;
}

// Systime is in ticks: their length comes from a units packet if the stream has one, otherwise a
// tick counts as 1e-7 s in these tests. With both angles left at 0 the beam points along x.
packet_builder shot(std::uint32_t systime, std::uint32_t line = 0, std::uint32_t frame = 0)
{
    packet_builder p("laser_shot_2angles");
    p.set("systime", systime).set("line_angle", line).set("frame_angle", frame);
    return p;
}

// The fixed values are raw counts. Under units() with its amplitude unit of 0.5, an amplitude of
// 100 reads back as 50 and the reflectance of -50 as -25.
packet_builder echo(std::int32_t range, std::uint32_t amplitude = 100)
{
    packet_builder p("echo");
    p.set("range", range).set("amplitude", amplitude).set("reflectance", -50).set("echo_flags", 5).set("deviation", 7);
    return p;
}

// The two arguments scale what shot() and echo() hold: with a range unit of 1.0 a range of 10
// becomes x = 10, and with a time unit of 0.25 a systime of 6 becomes 1.5 s.
packet_builder units(double range_unit, double time_unit)
{
    packet_builder p("units_1");
    p.set("range_unit", range_unit).set("line_circle_count", 360u).set("frame_circle_count", 360u);
    p.set("time_unit", time_unit).set("amplitude_unit", 0.5);
    return p;
}

class PointStream : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so each test has its own directory
    // object.
    tervox_test::temp_dir dir;
};

} // namespace

TEST_F(PointStream, DefaultBeamGivesPointsAlongXWithAttributesAndTimes)
{
    const auto path = stream_file(dir, "a.qvs", [](auto& s) {
        // The units go ahead of the shot and the echoes whose raw counts they scale.
        s.write(units(1.0, 0.25));
        s.write(shot(6)); // 1.5 s
        s.write(echo(10));
        s.write(echo(20));
        s.write(packet_builder("frame_stop"));
    });
    point3dstream_handle h = nullptr;
    ASSERT_EQ(tervox_point3dstream_open(path.c_str(), 0, &h), 0) << last_error();
    const auto batches = read_all(h, 100);
    EXPECT_EQ(tervox_point3dstream_close(h), 0);

    const auto points = concatenated(batches);
    ASSERT_EQ(points.size(), 2u);
    // back() needs at least one batch, which the assertion of two points above ensures.
    EXPECT_TRUE(batches.back().end_of_frame);
    EXPECT_NEAR(points[0].x, 10.0, 1e-5);
    EXPECT_NEAR(points[0].y, 0.0, 1e-5);
    EXPECT_NEAR(points[0].z, 0.0, 1e-5);
    EXPECT_NEAR(points[1].x, 20.0, 1e-5);
    for (const auto& p : points) {
        // Times come out in nanoseconds: 6 ticks of 0.25 s are 1.5 s, or 1500000000.
        EXPECT_EQ(p.time, 1500000000u);
        EXPECT_FLOAT_EQ(p.attributes.amplitude, 50.0f);
        EXPECT_FLOAT_EQ(p.attributes.reflectance, -25.0f);
        EXPECT_EQ(p.attributes.deviation, 7);
        // The plain shot packet sets no radiation, so there is no reading to report, and NaN
        // stands for that.
        EXPECT_TRUE(std::isnan(p.attributes.temperature));
    }
    // First then last echo; flags bit 0 and bit 2 of echo_flags 5 give bits 2 and 3.
    EXPECT_EQ(points[0].attributes.flags, 1 | 4 | 8);
    // The low two bits are 1 for the first echo and 3 for the last, so the whole values are 13 and
    // 15.
    EXPECT_EQ(points[1].attributes.flags, 3 | 4 | 8);
}

// Each read asks for 1000 points while the stream holds 15, so a full array can never be what ends
// a batch. Only the frame ends can split the points, into three batches of five.
TEST_F(PointStream, BatchesEndAtTheEndOfEachFrameAndReadsThenReturnNothing)
{
    const auto path = stream_file(dir, "frames.qvs", [](auto& s) {
        for (int frame = 0; frame < 3; ++frame) {
            for (int i = 0; i < 5; ++i) {
                // Times keep rising across frames: 0 to 4, then 100 to 104, then 200 to 204.
                s.write(shot(static_cast<std::uint32_t>(100 * frame + i)));
                s.write(echo(10 + i));
            }
            s.write(packet_builder("frame_stop"));
        }
    });
    point3dstream_handle h = nullptr;
    ASSERT_EQ(tervox_point3dstream_open(path.c_str(), 0, &h), 0) << last_error();
    int frames = 0;
    std::size_t total = 0;
    for (;;) {
        const batch b = read_batch(h, 1000);
        // An empty batch marks the end of the stream; it is left before its end_of_frame could be
        // counted.
        if (b.points.empty()) break;
        total += b.points.size();
        frames += b.end_of_frame;
        EXPECT_TRUE(b.end_of_frame) << "a batch of a frame ends with the frame";
    }
    EXPECT_EQ(frames, 3);
    EXPECT_EQ(total, 15u);
    // The loop has already taken one empty batch, so this checks that the end stays the end when
    // read again.
    EXPECT_TRUE(read_batch(h, 1000).points.empty());
    tervox_point3dstream_close(h);
}

TEST_F(PointStream, WantZeroAndNullArrays)
{
    const auto path = stream_file(dir, "b.qvs", [](auto& s) {
        for (int i = 0; i < 4; ++i) {
            s.write(shot(static_cast<std::uint32_t>(i)));
            s.write(echo(5));
        }
        s.write(packet_builder("meas_stop"));
    });
    point3dstream_handle h = nullptr;
    ASSERT_EQ(tervox_point3dstream_open(path.c_str(), 0, &h), 0) << last_error();
    // Both start at values the call should not produce, so the zeros checked below show that it
    // wrote them even though no points were asked for.
    std::uint32_t got = 77;
    std::int32_t end_of_frame = 5;
    EXPECT_EQ(tervox_point3dstream_read(h, 0, nullptr, nullptr, nullptr, &got, &end_of_frame), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(end_of_frame, 0);
    std::uint32_t total = 0;
    // The read of nothing left got at 0, so the loop has to read before it tests. Four points at
    // no more than 3 a read take at least two reads, then an empty one to stop.
    do {
        ASSERT_EQ(tervox_point3dstream_read(h, 3, nullptr, nullptr, nullptr, &got, &end_of_frame), 0);
        total += got;
    } while (got > 0);
    EXPECT_EQ(total, 4u);
    tervox_point3dstream_close(h);
}

// A read of nothing does not touch the stream: a failure that the read before kept,
// having copied points, comes with the next read that asks for points.
TEST_F(PointStream, WantZeroLeavesAKeptFailureForTheNextRead)
{
    const auto path = stream_file(dir, "kept.qvs", [](auto& s) {
        for (int i = 0; i < 4; ++i) {
            s.write(shot(static_cast<std::uint32_t>(i)));
            s.write(echo(5));
        }
        s.write(tessel::type::header, std::vector<tervox_sim::word>(2, 0)); // too short: its handler fails
        // This shot lies behind the failing packet, and its point can be counted only if reading
        // goes on past the failure.
        s.write(shot(9));
        s.write(echo(5));
        s.write(packet_builder("meas_stop"));
    });
    point3dstream_handle h = nullptr;
    ASSERT_EQ(tervox_point3dstream_open(path.c_str(), 0, &h), 0) << last_error();
    std::uint32_t got = 0;
    std::int32_t end_of_frame = 0;
    ASSERT_EQ(tervox_point3dstream_read(h, 1000, nullptr, nullptr, nullptr, &got, &end_of_frame), 0);
    // Kept aside because the later reads write got again, and the final sum needs this first
    // count.
    const std::uint32_t before = got;
    EXPECT_GT(before, 0u);
    EXPECT_EQ(tervox_point3dstream_read(h, 0, nullptr, nullptr, nullptr, &got, &end_of_frame), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(tervox_point3dstream_read(h, 1000, nullptr, nullptr, nullptr, &got, &end_of_frame), -1);
    EXPECT_NE(last_error().find("Missing data for sequence."), std::string::npos) << last_error();
    ASSERT_EQ(tervox_point3dstream_read(h, 1000, nullptr, nullptr, nullptr, &got, &end_of_frame), 0);
    // Four shots before the bad packet and one after it make 5. Only the sum is fixed, not how
    // many points come on each side of the failure.
    EXPECT_EQ(before + got, 5u); // every shot's point, the one before the failure too
    tervox_point3dstream_close(h);
}

// A shot without echoes still gives a point, placed 0.35 along the beam and marked with flag value
// 16. It is made when the next shot arrives, which is why it carries that packet's radiation but
// its own time.
TEST_F(PointStream, NoneTargetCarriesTheNextShotsRadiationAndFlagBit4)
{
    const auto path = stream_file(dir, "rad.qvs", [](auto& s) {
        packet_builder first("laser_shot_2angles_rad");
        first.set("systime", 10u).set("radiation", 0u);
        packet_builder second("laser_shot_2angles_rad");
        // The readings differ, 0 and 321, so the temperature tells which packet it came from.
        second.set("systime", 20u).set("radiation", 321u);
        s.write(first);
        s.write(second);
        s.write(packet_builder("line_stop"));
    });
    point3dstream_handle h = nullptr;
    ASSERT_EQ(tervox_point3dstream_open(path.c_str(), 0, &h), 0) << last_error();
    const auto points = concatenated(read_all(h, 10));
    tervox_point3dstream_close(h);
    // The first packet completes no shot (none is pending), so its reading reports
    // nothing; the second completes the first shot with its own reading.
    ASSERT_EQ(points.size(), 1u);
    // The mask keeps bits 0 to 4, so a result of 16 also means that the four lower bits, set by
    // the echoes in the first test, are clear here.
    EXPECT_EQ(points[0].attributes.flags & 0x1F, 16);
    EXPECT_FLOAT_EQ(points[0].attributes.temperature, 321.0f);
    EXPECT_NEAR(points[0].x, 0.35, 1e-6);
    EXPECT_EQ(points[0].time, 10u * 100u); // the first shot's time: 10 ticks of 1e-7 s
}

TEST_F(PointStream, LibraryErrorMidStreamNamesTheBytePosition)
{
    // A packed shot of the other kind than the first: the second packet is refused.
    std::size_t end_of_second = 0;
    // The lambda captures by reference and runs inside stream_file(), so end_of_second has its
    // value by the time the message is checked.
    const auto path = stream_file(dir, "bad.qvs", [&](auto& s) {
        packet_builder plain("packed_key_laser_shot_2angles");
        plain.set("systime", 1u);
        packet_builder rad("packed_key_laser_shot_2angles_rad");
        rad.set("systime", 2u);
        s.write(plain); // 4 + 4 + 12 bytes
        s.write(rad); // 4 + 4 + 16 bytes
        // 16 bytes ahead of the first packet, then 20 and 24 for the two packets, make 60, so the
        // message has to end in " at 60".
        end_of_second = 16 + 20 + 24;
        // The echoes put more bytes after the refused packet, so its end cannot be mistaken for
        // the end of the file.
        for (int i = 0; i < 3; ++i) s.write(echo(1));
    });
    point3dstream_handle h = nullptr;
    ASSERT_EQ(tervox_point3dstream_open(path.c_str(), 0, &h), 0) << last_error();
    // Room for the 10 points asked for below, at three floats each.
    float xyz[30];
    // The two outputs behave differently on failure: got must keep its 123, while end_of_frame
    // must go from 9 to 0.
    std::uint32_t got = 123;
    std::int32_t end_of_frame = 9;
    EXPECT_EQ(tervox_point3dstream_read(h, 10, xyz, nullptr, nullptr, &got, &end_of_frame), -1);
    EXPECT_EQ(got, 123u) << "got is not written on failure";
    EXPECT_EQ(end_of_frame, 0);
    const std::string message = last_error();
    EXPECT_NE(message.find("Unexpected type of compressed packet!"), std::string::npos) << message;
    const std::string suffix = " at " + std::to_string(end_of_second);
    // Without this check a message shorter than the suffix would make the unsigned subtraction
    // below wrap round.
    ASSERT_GE(message.size(), suffix.size());
    EXPECT_EQ(message.substr(message.size() - suffix.size()), suffix) << message;
    tervox_point3dstream_close(h);
}

TEST_F(PointStream, OpenFailuresLeaveANullHandleAndTheReason)
{
    struct open_case {
        std::string uri;
        std::string message;
    };
    // Only the name is made and no file is written, so opening it must fail. The second case shows
    // that the message gives the path without the "file:" prefix.
    const std::string missing = dir.file("missing.qvs");
    const std::string empty = dir.file("empty.qvs");
    tervox_test::write_file(empty, "");
    const std::string kxt_like = dir.file("junk.qvs");
    // An empty file and 64 bytes of junk must both be refused at the same preamble check, while
    // open runs and not at a later read.
    tervox_test::write_file(kxt_like, std::string(64, 'x'));
    const std::vector<open_case> cases = {
        {missing, "Could not open \"" + missing + "\" for reading!"},
        {"file:" + missing, "Could not open \"" + missing + "\" for reading!"},
        {empty, "decoder_qvsmarker::get: bad preamble"},
        {kxt_like, "decoder_qvsmarker::get: bad preamble"},
        {"kelm://:20002/current", "Invalid address/service syntax."},
    };
    for (const auto& c : cases) {
        // Starts as a non-null value that is never used as a handle, so finding null afterwards
        // proves that the failed open wrote it.
        point3dstream_handle h = reinterpret_cast<point3dstream_handle>(0x1);
        EXPECT_EQ(tervox_point3dstream_open(c.uri.c_str(), 0, &h), -1) << c.uri;
        EXPECT_EQ(h, nullptr);
        const std::string message = last_error();
        EXPECT_NE(message.find(c.message), std::string::npos) << c.uri << ": " << message;
        EXPECT_EQ(message.find(" at "), std::string::npos) << "open does not name a position: " << message;
        // h is null here, so this also fixes that closing a null handle succeeds.
        EXPECT_EQ(tervox_point3dstream_close(h), 0);
    }
}

TEST_F(PointStream, CancelReturnsMinusOneAndEndsAFileStream)
{
    const auto path = stream_file(dir, "c.qvs", [](auto& s) {
        // Enough shots that the bytes read before the cancel hold only some of them; the check
        // that got is below 2000 depends on it.
        for (int i = 0; i < 2000; ++i) {
            s.write(shot(static_cast<std::uint32_t>(i)));
            s.write(echo(5));
        }
    });
    point3dstream_handle h = nullptr;
    ASSERT_EQ(tervox_point3dstream_open(path.c_str(), 0, &h), 0) << last_error();
    EXPECT_EQ(tervox_point3dstream_cancel(h), -1);
    // A repeated cancel gives the same -1 as the first.
    EXPECT_EQ(tervox_point3dstream_cancel(h), -1);
    std::uint32_t got = 0;
    std::int32_t end_of_frame = 0;
    // The file connection fails its next read after a cancel request; the points of
    // the bytes read before come first, and the failure with the next read.
    EXPECT_EQ(tervox_point3dstream_read(h, 100000, nullptr, nullptr, nullptr, &got, &end_of_frame), 0);
    EXPECT_GT(got, 0u);
    EXPECT_LT(got, 2000u);
    EXPECT_EQ(tervox_point3dstream_read(h, 100000, nullptr, nullptr, nullptr, &got, &end_of_frame), -1);
    EXPECT_NE(last_error().find("file_rconnection::readsome: Operation canceled!"), std::string::npos) << last_error();
    tervox_point3dstream_close(h);
}
