// Every stream family stays usable after a failed read: a failure of each kind,
// then further reads to the end and a close. Under the sanitizers this is where a
// view left pointing into a freed buffer shows.

#include "read_on.h"

#include "simulator/byte_sink.h"
#include "simulator/multiplex_stream.h"
#include "simulator/packet_builder.h"
#include "simulator/single_stream.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace capi_test;
using tervox_sim::header_kind;
using tervox_sim::packet_builder;
using tervox_sim::word;

namespace {

constexpr int shots_per_half = 300;

enum class fault {
    oversized_packet, // grows the decoder's buffers, then fails the framing
    short_header, // a header packet too short for its sequence fails the dispatch
    cut, // the stream ends inside a packet (inside a chunk when multiplexed)
};

struct fault_case {
    const char* name;
    fault kind;
    // What the first failure says.
    const char* qvs_message;
    const char* kxt_message;
};

const fault_case fault_cases[] = {
    {"oversized packet", fault::oversized_packet, "decoder_qvsmarker::get: packet longer than 65534 words",
     "basic_kxtmarker::attempt_to_resize: excess packet size"},
    {"short header", fault::short_header, "Missing data for sequence.", "Missing data for sequence."},
    {"cut", fault::cut, "decoder_qvsmarker::get: input ends inside a packet (from byte ",
     "Connection ended unaligned."},
};

void write_shots(tervox_sim::packet_encoder& s, int first, int count)
{
    for (int i = first; i < first + count; ++i) {
        s.write(packet_builder("laser_shot_2angles").set("systime", 1000 * i).set("line_angle", i));
        s.write(packet_builder("echo").set("range", 1000 + i).set("amplitude", 10u));
    }
}

void write_fault(tervox_sim::packet_encoder& s, fault kind)
{
    if (kind == fault::oversized_packet) s.write(tessel::type::blob_uint32, std::vector<word>(70000, 1));
    if (kind == fault::short_header) s.write(tessel::type::header, std::vector<word>(2, 0));
}

// Millimetre ranges, tenth-of-a-degree angles, microsecond times.
void write_units(tervox_sim::single_stream& s)
{
    s.write(packet_builder("units")
                .set("range_unit", 0.001f)
                .set("line_circle_count", 3600u)
                .set("frame_circle_count", 3600u)
                .set("time_unit", 1e-6f));
}

// Shots with their echoes, the fault, more shots; a cut stream stops in the middle
// of the packet after the first half, one byte past a word boundary.
std::string single_stream_with(fault kind)
{
    std::string bytes;
    tervox_sim::string_sink sink(bytes);
    tervox_sim::single_stream s(sink);
    write_units(s);
    write_shots(s, 0, shots_per_half);
    s.flush();
    const std::size_t half = bytes.size();
    write_fault(s, kind);
    write_shots(s, shots_per_half, shots_per_half);
    s.finish();
    if (kind == fault::cut) bytes.resize(half + 9);
    return bytes;
}

// Two jobs whose chunks alternate; job b carries the fault.
std::string multiplexed_stream_with(fault kind)
{
    std::string bytes;
    tervox_sim::string_sink sink(bytes);
    tervox_sim::multiplex_stream mux(sink, 1000);
    auto& a = mux.announce("a", "first");
    auto& b = mux.announce("b", "second");
    for (auto* job : {&a, &b})
        job->write(packet_builder("units")
                       .set("range_unit", 0.001f)
                       .set("line_circle_count", 3600u)
                       .set("frame_circle_count", 3600u)
                       .set("time_unit", 1e-6f));
    write_shots(a, 0, shots_per_half);
    write_shots(b, 0, shots_per_half);
    mux.flush();
    const std::size_t half = bytes.size();
    write_fault(b, kind);
    write_shots(a, shots_per_half, shots_per_half);
    write_shots(b, shots_per_half, shots_per_half);
    mux.finish();
    if (kind == fault::cut) bytes.resize(half + 4 + 9); // inside the next chunk's payload
    return bytes;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class FailureRecovery : public ::testing::TestWithParam<fault_case> {
protected:
    tervox_test::temp_dir dir;
};

} // namespace

TEST_P(FailureRecovery, PointStreamReadsOnToTheEnd)
{
    const fault_case& c = GetParam();
    const std::string path = dir.file("single.qvs");
    const std::string bytes = single_stream_with(c.kind);
    tervox_test::write_file(path, bytes);
    point3dstream_handle h = nullptr;
    ASSERT_EQ(tervox_point3dstream_open(path.c_str(), 0, &h), 0) << last_error();
    for (const std::uint32_t want : {1000u, 7u}) {
        SCOPED_TRACE(want);
        if (want != 1000u) {
            tervox_point3dstream_close(h);
            ASSERT_EQ(tervox_point3dstream_open(path.c_str(), 0, &h), 0) << last_error();
        }
        const auto r = read_on(point_reader(h), want);
        ASSERT_EQ(r.failures.size(), 1u);
        EXPECT_TRUE(contains(r.failures[0], c.qvs_message)) << r.failures[0];
        if (c.kind == fault::cut) {
            // The shot packet that begins 9 bytes before the end.
            EXPECT_TRUE(contains(r.failures[0],
                                 std::to_string(bytes.size() - 9) + "), dropped at " + std::to_string(bytes.size())))
                << r.failures[0];
            EXPECT_GE(r.points.size(), static_cast<std::size_t>(shots_per_half) - 1);
            EXPECT_LE(r.points.size(), static_cast<std::size_t>(shots_per_half));
            continue;
        }
        // Framing errors name the position; packet errors come as the views raise them.
        if (c.kind == fault::oversized_packet) {
            EXPECT_TRUE(contains(r.failures[0], " at ")) << r.failures[0];
        }
        // Every shot but the one whose echo the fault separated from it.
        EXPECT_GE(r.points.size(), 2u * shots_per_half - 1);
        EXPECT_LE(r.points.size(), 2u * shots_per_half);
    }
    EXPECT_EQ(tervox_point3dstream_close(h), 0);
}

TEST_P(FailureRecovery, JobStreamReadsOnToTheEnd)
{
    const fault_case& c = GetParam();
    const std::string path = dir.file("jobs.qvs");
    tervox_test::write_file(path, multiplexed_stream_with(c.kind));
    qvsstream_handle h = nullptr;
    ASSERT_EQ(tervox_qvsstream_open(path.c_str(), 0, 0, nullptr, &h), 0) << last_error();
    const auto r = read_on(job_reader(h), 100);
    const std::string expected =
        c.kind == fault::cut ? "decoder_qvsmarker::underflow: unexpected end of input" : c.qvs_message;
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_TRUE(contains(r.failures[0], expected)) << r.failures[0];
    const std::size_t whole = c.kind == fault::cut ? shots_per_half : 2 * shots_per_half;
    for (const std::uint16_t job : {0, 1}) {
        SCOPED_TRACE(job);
        const auto found = r.by_job.find(job);
        ASSERT_NE(found, r.by_job.end());
        EXPECT_GE(found->second.size(), whole - 1);
        EXPECT_LE(found->second.size(), whole);
    }
    EXPECT_EQ(tervox_qvsstream_close(h), 0);
}

TEST_P(FailureRecovery, FullWaveformStreamReadsOnToTheEnd)
{
    const fault_case& c = GetParam();
    std::string bytes = single_stream_with(c.kind);
    if (c.kind == fault::cut) bytes.resize(bytes.size() - 4); // keeps the cut off the word boundary
    const std::string path = dir.file("fullwave.kxt");
    tervox_test::write_file(path, bytes);
    fullwavestream_handle h = nullptr;
    ASSERT_EQ(tervox_fullwavestream_open(path.c_str(), &h), 0) << last_error();
    std::uint32_t got = 99;
    ASSERT_EQ(tervox_fullwavestream_read(h, 1, &got), -1);
    EXPECT_TRUE(contains(last_error(), c.kxt_message)) << last_error();
    for (int i = 0; i < 3; ++i) {
        got = 99;
        EXPECT_EQ(tervox_fullwavestream_read(h, 1, &got), 0) << last_error();
        EXPECT_EQ(got, 0u);
    }
    EXPECT_EQ(tervox_fullwavestream_close(h), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, FailureRecovery, ::testing::ValuesIn(fault_cases), [](const auto& test_case) {
    std::string name = test_case.param.name;
    for (char& ch : name) ch = ch == ' ' ? '_' : ch;
    return name;
});

namespace {

bool is_prefix(const std::vector<point>& part, const std::vector<point>& whole)
{
    if (part.size() > whole.size()) return false;
    for (std::size_t i = 0; i < part.size(); ++i)
        if (part[i].time != whole[i].time || part[i].x != whole[i].x) return false;
    return true;
}

} // namespace

// Cut at every byte, a multiplexed stream gives each job a prefix of its points,
// and once a read gives none, no job has any left.
TEST(TruncatedJobStream, EveryCutGivesEachJobAPrefixOfItsPoints)
{
    std::string bytes;
    {
        tervox_sim::string_sink sink(bytes);
        tervox_sim::multiplex_stream mux(sink, 60);
        auto& a = mux.announce("a", "first");
        auto& b = mux.announce("b", "second");
        write_shots(a, 0, 30);
        write_shots(b, 100, 30);
        mux.finish();
    }
    tervox_test::temp_dir dir;
    const std::string path = dir.file("cut.qvs");
    tervox_test::write_file(path, bytes);
    qvsstream_handle h = nullptr;
    ASSERT_EQ(tervox_qvsstream_open(path.c_str(), 0, 0, nullptr, &h), 0) << last_error();
    const auto whole = read_on(job_reader(h), 3);
    tervox_qvsstream_close(h);
    // Each job's first shot has no shot before it to end it one step late.
    ASSERT_EQ(whole.by_job.at(0).size(), 29u);
    ASSERT_EQ(whole.by_job.at(1).size(), 29u);

    for (std::size_t length = 16; length < bytes.size(); ++length) {
        SCOPED_TRACE(testing::Message() << "cut after " << length << " bytes");
        tervox_test::write_file(path, bytes.substr(0, length));
        h = nullptr;
        if (tervox_qvsstream_open(path.c_str(), 0, 0, nullptr, &h) != 0) continue; // cut before the first packet
        const auto r = read_on(job_reader(h), 3);
        tervox_qvsstream_close(h);
        EXPECT_LE(r.failures.size(), 1u);
        for (const auto& [job, points] : r.by_job) {
            if (points.empty()) continue;
            ASSERT_TRUE(whole.by_job.contains(job));
            EXPECT_TRUE(is_prefix(points, whole.by_job.at(job))) << "job " << job;
        }
    }
}

namespace {

// What one read returned: its status, count, frame end, the points' coordinates
// and times or the failure's message.
struct read_record {
    int status = 0;
    std::uint32_t got = 0;
    std::int32_t end_of_frame = 0;
    std::vector<float> xyz;
    std::string failure;
    bool operator==(const read_record&) const = default;
};

// Every read of the stream until one gives nothing; times are asked for or not.
std::vector<read_record> reads_of(const std::string& path, std::uint32_t want, bool with_times)
{
    point3dstream_handle h = nullptr;
    EXPECT_EQ(tervox_point3dstream_open(path.c_str(), 0, &h), 0) << last_error();
    std::vector<read_record> reads;
    for (int call = 0; call < 10000; ++call) {
        std::vector<float> xyz(3 * static_cast<std::size_t>(want));
        std::vector<point_attributes> attributes(want);
        std::vector<std::uint64_t> times(want);
        read_record r;
        r.status = tervox_point3dstream_read(h, want, xyz.data(), attributes.data(),
                                             with_times ? times.data() : nullptr, &r.got, &r.end_of_frame);
        if (r.status != 0) r.failure = last_error();
        if (r.status == 0) xyz.resize(3 * static_cast<std::size_t>(r.got));
        if (r.status == 0) r.xyz = xyz;
        reads.push_back(r);
        if (r.status == 0 && r.got == 0) break;
    }
    tervox_point3dstream_close(h);
    return reads;
}

} // namespace

// Points go straight into the caller's arrays when all three are given, and wait in
// a queue otherwise: both give the same reads, also where a fetch fails right after
// a packet that made a point (whose point then waits for the read after the failure)
// and where frames end.
TEST(PointStreamArrays, ReadsAreTheSameWhetherPointsGoStraightIntoTheArraysOrWait)
{
    tervox_test::temp_dir dir;
    std::string bytes;
    tervox_sim::string_sink sink(bytes);
    tervox_sim::single_stream s(sink);
    write_units(s);
    write_shots(s, 0, 40);
    s.write(packet_builder("frame_stop"));
    write_shots(s, 40, 40);
    s.write(packet_builder("laser_shot_2angles").set("systime", 90000).set("line_angle", 5)); // completes a shot
    write_fault(s, fault::oversized_packet);
    write_shots(s, 80, 40);
    s.finish();
    const std::string path = dir.file("faulty.qvs");
    tervox_test::write_file(path, bytes);

    for (const std::uint32_t want : {1000u, 7u, 1u}) {
        SCOPED_TRACE(want);
        const auto straight = reads_of(path, want, true);
        const auto queued = reads_of(path, want, false);
        EXPECT_TRUE(straight == queued) << straight.size() << " reads against " << queued.size();
        const auto failed =
            std::count_if(straight.begin(), straight.end(), [](const auto& r) { return r.status != 0; });
        EXPECT_EQ(failed, 1);
    }
}
