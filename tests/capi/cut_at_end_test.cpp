// Recordings that end inside a packet: every point before the cut is read, then one
// read fails and names where the cut packet began and where the input ended, and
// then the stream ends. A stream whose last word is its end marker ends without one.
// An open that fails on the way to its first packet names the position too.

#include "read_on.h"

#include "simulator/byte_sink.h"
#include "simulator/multiplex_stream.h"
#include "simulator/packet_builder.h"
#include "simulator/single_stream.h"
#include "simulator/stream_encoding.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace capi_test;
using tervox_sim::packet_builder;

namespace {

void write_shot(tervox_sim::packet_encoder& s, int i)
{
    s.write(packet_builder("laser_shot_2angles").set("systime", 1000 * i).set("line_angle", i));
    s.write(packet_builder("echo").set("range", 1000 + i).set("amplitude", 10u));
}

void write_units(tervox_sim::packet_encoder& s)
{
    s.write(packet_builder("units")
                .set("range_unit", 0.001f)
                .set("line_circle_count", 3600u)
                .set("frame_circle_count", 3600u)
                .set("time_unit", 1e-6f));
}

// Shots with their echoes; the byte positions where the last packets begin.
struct recording {
    std::string bytes;
    std::size_t echo_before = 0, last_shot = 0, last_echo = 0;
};

recording single_recording()
{
    recording r;
    tervox_sim::string_sink sink(r.bytes);
    tervox_sim::single_stream s(sink);
    write_units(s);
    for (int i = 0; i < 49; ++i) write_shot(s, i);
    s.write(packet_builder("laser_shot_2angles").set("systime", 49000).set("line_angle", 49));
    s.flush();
    r.echo_before = r.bytes.size();
    s.write(packet_builder("echo").set("range", 1049).set("amplitude", 10u));
    s.flush();
    r.last_shot = r.bytes.size();
    s.write(packet_builder("laser_shot_2angles").set("systime", 50000).set("line_angle", 50));
    s.flush();
    r.last_echo = r.bytes.size();
    s.write(packet_builder("echo").set("range", 1050).set("amplitude", 10u));
    s.finish();
    return r;
}

// What the reads of a stream gave, one entry a call, up to two reads past the end.
struct read_event {
    int status;
    std::size_t points;
    std::string message;
};

std::vector<read_event> reads_of(const read_call& read, std::uint32_t want, std::vector<point>& points)
{
    std::vector<read_event> events;
    int ends = 0;
    while (ends < 3 && events.size() < 100000) {
        batch b;
        const int status = read(want, b);
        events.push_back({status, b.points.size(), status != 0 ? last_error() : std::string()});
        points.insert(points.end(), b.points.begin(), b.points.end());
        if (status == 0 && b.points.empty()) ++ends;
    }
    return events;
}

// The one failure, where it comes: after the last point and before the first empty read.
void expect_one_failure_after_the_points(const std::vector<read_event>& events, const std::string& expected)
{
    std::size_t failures = 0, failed_at = 0, last_points = 0, first_end = events.size();
    for (std::size_t k = 0; k < events.size(); ++k) {
        if (events[k].status != 0) {
            ++failures;
            failed_at = k;
            EXPECT_NE(events[k].message.find(expected), std::string::npos) << events[k].message;
        } else if (events[k].points != 0) {
            last_points = k;
        } else if (first_end == events.size()) {
            first_end = k;
        }
    }
    ASSERT_EQ(failures, 1u);
    EXPECT_GT(failed_at, last_points);
    EXPECT_LT(failed_at, first_end);
}

bool is_prefix(const std::vector<point>& part, const std::vector<point>& whole)
{
    if (part.size() > whole.size()) return false;
    for (std::size_t i = 0; i < part.size(); ++i)
        if (part[i].time != whole[i].time || part[i].x != whole[i].x) return false;
    return true;
}

class CutAtEnd : public ::testing::Test {
protected:
    std::vector<point> read_points(const std::string& bytes, std::uint32_t want, std::vector<read_event>& events,
                                   bool job_stream = false)
    {
        const std::string path = dir.file("cut.qvs");
        tervox_test::write_file(path, bytes);
        std::vector<point> points;
        if (job_stream) {
            qvsstream_handle h = nullptr;
            EXPECT_EQ(tervox_qvsstream_open(path.c_str(), 0, 0, nullptr, &h), 0) << last_error();
            events = reads_of(job_reader(h), want, points);
            EXPECT_EQ(tervox_qvsstream_close(h), 0);
        } else {
            point3dstream_handle h = nullptr;
            EXPECT_EQ(tervox_point3dstream_open(path.c_str(), 0, &h), 0) << last_error();
            events = reads_of(point_reader(h), want, points);
            EXPECT_EQ(tervox_point3dstream_close(h), 0);
        }
        return points;
    }

    tervox_test::temp_dir dir;
};

} // namespace

TEST_F(CutAtEnd, APacketCutAnywhereFailsOneReadAfterThePointsAndNamesWhereItBegan)
{
    const recording r = single_recording();
    std::vector<read_event> events;
    const auto whole = read_points(r.bytes, 1000, events);
    ASSERT_GT(whole.size(), 40u);
    for (const auto& e : events) ASSERT_EQ(e.status, 0) << e.message;

    struct cut_case {
        const char* name;
        std::size_t length;
        std::size_t packet_start;
    };
    const cut_case cases[] = {
        {"inside the last shot packet, off a word boundary", r.last_shot + 9, r.last_shot},
        {"after the last shot's start word", r.last_shot + 4, r.last_shot},
        {"inside that start word", r.last_shot + 2, r.echo_before},
        {"before the end marker", r.bytes.size() - 4, r.last_echo},
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cut = r.bytes.substr(0, c.length);
        const std::string expected = "decoder_qvsmarker::get: input ends inside a packet (from byte " +
                                     std::to_string(c.packet_start) + "), dropped at " + std::to_string(c.length);
        for (const bool job_stream : {false, true}) {
            for (const std::uint32_t want : {1000u, 1u}) {
                SCOPED_TRACE(testing::Message() << (job_stream ? "job stream, " : "point stream, ") << want);
                const auto points = read_points(cut, want, events, job_stream);
                expect_one_failure_after_the_points(events, expected);
                EXPECT_TRUE(is_prefix(points, whole));
                EXPECT_GE(points.size() + 2, whole.size());
            }
        }
    }
}

namespace {

// Two jobs in chunks of 100 bytes; the byte positions where chunk headers begin.
std::string multiplexed_recording(std::vector<std::size_t>& chunk_starts)
{
    std::string bytes;
    tervox_sim::string_sink sink(bytes);
    tervox_sim::multiplex_stream mux(sink, 100);
    auto& a = mux.announce("a", "first");
    auto& b = mux.announce("b", "second");
    write_units(a);
    write_units(b);
    for (int i = 0; i < 40; ++i) {
        write_shot(a, i);
        write_shot(b, 100 + i);
    }
    mux.finish();
    for (std::size_t at = 16; at + 4 <= bytes.size();) {
        chunk_starts.push_back(at);
        at += 4 + (static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
    }
    return bytes;
}

} // namespace

// Cut between two chunks, the jobs' packets in the making are cut; cut inside a chunk
// header, the header is. A cut inside a chunk's payload fails as it is met (elsewhere).
TEST_F(CutAtEnd, AMultiplexedStreamCutBetweenChunksOrInAChunkHeaderSaysWhich)
{
    std::vector<std::size_t> chunks;
    const std::string bytes = multiplexed_recording(chunks);
    ASSERT_GT(chunks.size(), 20u);
    std::vector<read_event> events;
    read_points(bytes, 100, events, true);
    for (const auto& e : events) ASSERT_EQ(e.status, 0) << e.message;

    const std::size_t boundary = chunks[chunks.size() / 2];
    read_points(bytes.substr(0, boundary), 100, events, true);
    expect_one_failure_after_the_points(events, "input ends inside a packet (from byte ");
    for (const auto& e : events) {
        if (e.status == 0) continue;
        EXPECT_NE(e.message.find(", dropped at " + std::to_string(boundary)), std::string::npos) << e.message;
    }

    read_points(bytes.substr(0, boundary + 3), 100, events, true);
    expect_one_failure_after_the_points(events, "input ends inside a chunk header (from byte " +
                                                    std::to_string(boundary) + "), dropped at " +
                                                    std::to_string(boundary + 3));
}

// An open reads up to the first packet of what it is asked for: a failure on the way
// names the position as a read's does.
TEST_F(CutAtEnd, AnOpenThatFailsNamesThePositionAsAReadDoes)
{
    std::vector<std::size_t> chunks;
    const std::string bytes = multiplexed_recording(chunks);
    const std::string cut = bytes.substr(0, chunks[chunks.size() / 2] + 9); // inside a chunk's payload
    const std::string path = dir.file("cut.qvs");
    tervox_test::write_file(path, cut);
    // No announcement carries this name: the open reads the whole stream for its first packet.
    const char* names[] = {","};
    qvsstream_handle jobs = nullptr;
    ASSERT_EQ(tervox_qvsstream_open(path.c_str(), 0, 1, names, &jobs), -1);
    EXPECT_EQ(jobs, nullptr);
    const std::string message = last_error();
    EXPECT_NE(
        message.find("decoder_qvsmarker::underflow: unexpected end of input at " + std::to_string(cut.size() - 4)),
        std::string::npos)
        << message;

    // A stream whose first packet never ends.
    const std::string endless =
        std::string(tervox_sim::single_preamble) + std::string(4, '\xFF') + std::string(4 * 70000, '\x01');
    tervox_test::write_file(path, endless);
    point3dstream_handle points = nullptr;
    ASSERT_EQ(tervox_point3dstream_open(path.c_str(), 0, &points), -1);
    EXPECT_NE(last_error().find("packet longer than 65534 words (from byte 16), dropped at "), std::string::npos)
        << last_error();
}
