// Calls that break the rules of the interface: null outputs, null, closed, foreign
// and made-up handles. Each is refused with -1 and a message that names the function
// and the argument, and leaves the open streams as they were.

#include "capi_helpers.h"

#include "simulator/byte_sink.h"
#include "simulator/packet_builder.h"
#include "simulator/single_stream.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace capi_test;
using tervox_sim::packet_builder;

namespace {

// Opens with every kind of stream; the three kinds read the single layout alike.
std::string small_stream(const tervox_test::temp_dir& dir)
{
    // The sink appends to this string, so it must outlive both the sink and the stream writer.
    std::string bytes;
    tervox_sim::string_sink sink(bytes);
    tervox_sim::single_stream s(sink);
    // Four shots at times 1 to 4, each followed by one echo. Shots 2, 3 and 4 complete the points
    // of shots 1, 2 and 3, which makes the three points that the tests count.
    for (std::uint32_t t = 1; t <= 4; ++t) {
        s.write(packet_builder("laser_shot_2angles").set("systime", t));
        s.write(packet_builder("echo").set("range", 1000).set("amplitude", 10u));
    }
    // Ends the stream before its bytes go to the file.
    s.finish();
    const std::string path = dir.file("small.qvs");
    tervox_test::write_file(path, bytes);
    return path;
}

// A shot's point comes when the next shot begins: the last shot gives none.
constexpr std::size_t points_in_stream = 3;

// One text serves closed handles, made-up values and addresses of slots alike: the library says
// only that no open stream has this handle. As a std::string it can be appended to the literals in
// the table.
const std::string not_open = "handle is not open (closed already, or not made by an open function)";

// Holds one live and one closed handle of each kind, all on the same file. The live ones are there
// to be misused and must come through unharmed, which TearDown checks by closing them.
class Misuse : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = small_stream(dir);
        ASSERT_EQ(tervox_point3dstream_open(path.c_str(), 0, &points), 0) << last_error();
        ASSERT_EQ(tervox_fullwavestream_open(path.c_str(), &fullwave), 0) << last_error();
        // A job count of 0 goes with null names. The table below shows that null names are refused
        // once the count is 2.
        ASSERT_EQ(tervox_qvsstream_open(path.c_str(), 0, 0, nullptr, &jobs), 0) << last_error();
        // The second set is opened while the first is still open and closed only afterwards, so
        // none of the closed handles can have the value of a live one.
        ASSERT_EQ(tervox_point3dstream_open(path.c_str(), 0, &closed_points), 0) << last_error();
        ASSERT_EQ(tervox_fullwavestream_open(path.c_str(), &closed_fullwave), 0) << last_error();
        ASSERT_EQ(tervox_qvsstream_open(path.c_str(), 0, 0, nullptr, &closed_jobs), 0) << last_error();
        EXPECT_EQ(tervox_point3dstream_close(closed_points), 0);
        EXPECT_EQ(tervox_fullwavestream_close(closed_fullwave), 0);
        EXPECT_EQ(tervox_qvsstream_close(closed_jobs), 0);
    }

    void TearDown() override
    {
        // Part of every test: a refused call that had closed or damaged a live stream would make
        // its close fail here.
        EXPECT_EQ(tervox_point3dstream_close(points), 0) << last_error();
        EXPECT_EQ(tervox_fullwavestream_close(fullwave), 0) << last_error();
        EXPECT_EQ(tervox_qvsstream_close(jobs), 0) << last_error();
    }

    tervox_test::temp_dir dir;
    std::string path;
    point3dstream_handle points = nullptr;
    fullwavestream_handle fullwave = nullptr;
    qvsstream_handle jobs = nullptr;
    // Keep their values after the close in SetUp. The tests pass them on only to see them refused.
    point3dstream_handle closed_points = nullptr;
    fullwavestream_handle closed_fullwave = nullptr;
    qvsstream_handle closed_jobs = nullptr;
};

// One row of the table below. The message serves both as the expected error and as the trace that
// names the row when it fails.
struct misuse {
    std::string message; // the last error that the call leaves
    std::function<int()> call;
};

// The rows are built first and run afterwards in one loop, all against the same live streams. A
// refusal with a side effect can therefore show in a later row, in the reads at the end or in
// TearDown.
TEST_F(Misuse, EveryCallIsRefusedWithAMessageNamingTheArgument)
{
    float xyz[3];
    point_attributes attributes;
    std::uint64_t time = 0;
    std::uint32_t got = 0;
    std::int32_t end_of_frame = 0;
    std::uint16_t job = 0;
    std::uint16_t number = 0;
    const char* text = nullptr;
    // A made-up handle, and the address of a handle's slot given for the handle.
    void* made_up = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0xdeadbeef));
    // Stands for a caller who passes &h where h is meant. A void* is accepted as a handle of any
    // kind without a cast, so the compiler reports none of these mix-ups and only the check at run
    // time can.
    void* slot = &points;
    // The first name is valid, so with a count of 2 the check has to go through the whole array;
    // the message gives the index, job_names[1].
    const char* one_null_name[] = {"kxt", nullptr};
    // Starts out null and is passed to the two opens with bad job names, so the check after the
    // loop sees whether either of them left a handle in it.
    point3dstream_handle h = nullptr;

    // Makes a call to run later. The handle and the output pointers are captured by value, because
    // these parameters are gone when read_points returns, long before the loop makes the call. The
    // buffers are captured by reference, as they live until the end of the test.
    auto read_points = [&](point3dstream_handle handle, std::uint32_t* g, std::int32_t* e) {
        return [=, &xyz, &attributes, &time] {
            return tervox_point3dstream_read(handle, 1, xyz, &attributes, &time, g, e);
        };
    };
    // Same capture rules as read_points, with the job number as one more output that can be null.
    auto read_jobs = [&](qvsstream_handle handle, std::uint32_t* g, std::int32_t* e, std::uint16_t* j) {
        return [=, &xyz, &attributes, &time] {
            return tervox_qvsstream_read(handle, 1, xyz, &attributes, &time, g, e, j);
        };
    };
    // Needs nothing from the test's scope, since this read fills no point buffers; the handle and
    // the count pointer are copied into the call.
    auto read_fullwave = [](fullwavestream_handle handle, std::uint32_t* g) {
        return [=] { return tervox_fullwavestream_read(handle, 1, g); };
    };

    // Each row breaks a rule in its own call, and the message starts with the name of the function
    // called. Where a row has both a bad handle and null arguments, as when a demultiplexer is
    // added to a closed stream, the expected message is about the handle. No row closes a null
    // handle: fullwavestream_test.cpp expects that close to return 0.
    const std::vector<misuse> cases = {
        // The library itself.
        {"tervox_get_library_version: major is null",
         [&] { return tervox_get_library_version(nullptr, &number, &number); }},
        {"tervox_get_library_version: minor is null",
         [&] { return tervox_get_library_version(&number, nullptr, &number); }},
        {"tervox_get_library_version: build is null",
         [&] { return tervox_get_library_version(&number, &number, nullptr); }},
        {"tervox_get_library_info: build_version is null", [&] { return tervox_get_library_info(nullptr, &text); }},
        {"tervox_get_library_info: build_tag is null", [&] { return tervox_get_library_info(&text, nullptr); }},

        // Opens without a slot for the handle, or with names missing.
        {"tervox_point3dstream_open: handle is null",
         [&] { return tervox_point3dstream_open(path.c_str(), 0, nullptr); }},
        {"tervox_fullwavestream_open: handle is null",
         [&] { return tervox_fullwavestream_open(path.c_str(), nullptr); }},
        {"tervox_qvsstream_open: handle is null",
         [&] { return tervox_qvsstream_open(path.c_str(), 0, 0, nullptr, nullptr); }},
        {"tervox_qvsstream_open: job_names is null (job_count 2)",
         [&] { return tervox_qvsstream_open(path.c_str(), 0, 2, nullptr, &h); }},
        {"tervox_qvsstream_open: job_names[1] is null",
         [&] { return tervox_qvsstream_open(path.c_str(), 0, 2, one_null_name, &h); }},

        // Point stream.
        {"tervox_point3dstream_read: handle is null", read_points(nullptr, &got, &end_of_frame)},
        {"tervox_point3dstream_read: got is null", read_points(points, nullptr, &end_of_frame)},
        {"tervox_point3dstream_read: end_of_frame is null", read_points(points, &got, nullptr)},
        {"tervox_point3dstream_read: " + not_open, read_points(closed_points, &got, &end_of_frame)},
        {"tervox_point3dstream_read: " + not_open, read_points(made_up, &got, &end_of_frame)},
        {"tervox_point3dstream_read: " + not_open, read_points(slot, &got, &end_of_frame)},
        {"tervox_point3dstream_read: handle belongs to a job stream, not to a point stream",
         read_points(jobs, &got, &end_of_frame)},
        {"tervox_point3dstream_read: handle belongs to a full-waveform stream, not to a point stream",
         read_points(fullwave, &got, &end_of_frame)},
        {"tervox_point3dstream_add_demultiplexer: handle is null",
         [&] { return tervox_point3dstream_add_demultiplexer(nullptr, "out.txt", "header", nullptr); }},
        {"tervox_point3dstream_add_demultiplexer: " + not_open,
         [&] { return tervox_point3dstream_add_demultiplexer(closed_points, nullptr, nullptr, nullptr); }},
        {"tervox_point3dstream_add_demultiplexer: handle belongs to a job stream, not to a point stream",
         [&] { return tervox_point3dstream_add_demultiplexer(jobs, nullptr, nullptr, nullptr); }},
        {"tervox_point3dstream_add_wave: handle is null",
         [&] { return tervox_point3dstream_add_wave(nullptr, "w", 1); }},
        {"tervox_point3dstream_add_wave: " + not_open,
         [&] { return tervox_point3dstream_add_wave(closed_points, "w", 1); }},
        {"tervox_point3dstream_cancel: handle is null", [&] { return tervox_point3dstream_cancel(nullptr); }},
        {"tervox_point3dstream_cancel: " + not_open, [&] { return tervox_point3dstream_cancel(closed_points); }},
        {"tervox_point3dstream_cancel: handle belongs to a full-waveform stream, not to a point stream",
         [&] { return tervox_point3dstream_cancel(fullwave); }},
        {"tervox_point3dstream_close: " + not_open, [&] { return tervox_point3dstream_close(closed_points); }},
        {"tervox_point3dstream_close: " + not_open, [&] { return tervox_point3dstream_close(made_up); }},
        {"tervox_point3dstream_close: handle belongs to a job stream, not to a point stream",
         [&] { return tervox_point3dstream_close(jobs); }},

        // Full-waveform stream.
        {"tervox_fullwavestream_read: handle is null", read_fullwave(nullptr, &got)},
        {"tervox_fullwavestream_read: got is null", read_fullwave(fullwave, nullptr)},
        {"tervox_fullwavestream_read: " + not_open, read_fullwave(closed_fullwave, &got)},
        {"tervox_fullwavestream_read: handle belongs to a point stream, not to a full-waveform stream",
         read_fullwave(points, &got)},
        {"tervox_fullwavestream_cancel: handle is null", [&] { return tervox_fullwavestream_cancel(nullptr); }},
        {"tervox_fullwavestream_cancel: " + not_open, [&] { return tervox_fullwavestream_cancel(closed_fullwave); }},
        {"tervox_fullwavestream_close: " + not_open, [&] { return tervox_fullwavestream_close(closed_fullwave); }},
        {"tervox_fullwavestream_close: handle belongs to a point stream, not to a full-waveform stream",
         [&] { return tervox_fullwavestream_close(points); }},

        // Job stream.
        {"tervox_qvsstream_read: handle is null", read_jobs(nullptr, &got, &end_of_frame, &job)},
        {"tervox_qvsstream_read: got is null", read_jobs(jobs, nullptr, &end_of_frame, &job)},
        {"tervox_qvsstream_read: end_of_frame is null", read_jobs(jobs, &got, nullptr, &job)},
        {"tervox_qvsstream_read: job is null", read_jobs(jobs, &got, &end_of_frame, nullptr)},
        {"tervox_qvsstream_read: " + not_open, read_jobs(closed_jobs, &got, &end_of_frame, &job)},
        {"tervox_qvsstream_read: handle belongs to a point stream, not to a job stream",
         read_jobs(points, &got, &end_of_frame, &job)},
        {"tervox_qvsstream_get_jobname: handle is null",
         [&] { return tervox_qvsstream_get_jobname(nullptr, 0, &text); }},
        {"tervox_qvsstream_get_jobname: job_name is null",
         [&] { return tervox_qvsstream_get_jobname(jobs, 0, nullptr); }},
        {"tervox_qvsstream_get_jobname: " + not_open,
         [&] { return tervox_qvsstream_get_jobname(closed_jobs, 0, &text); }},
        {"tervox_qvsstream_cancel: handle is null", [&] { return tervox_qvsstream_cancel(nullptr); }},
        {"tervox_qvsstream_cancel: " + not_open, [&] { return tervox_qvsstream_cancel(closed_jobs); }},
        {"tervox_qvsstream_close: " + not_open, [&] { return tervox_qvsstream_close(closed_jobs); }},
        {"tervox_qvsstream_close: handle belongs to a point stream, not to a job stream",
         [&] { return tervox_qvsstream_close(points); }},
    };

    // The message is compared right after its call, before the next row replaces the last error.
    // The expectations are not fatal, so one wrong row does not hide the rows after it.
    for (const misuse& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(last_error(), c.message);
    }
    EXPECT_EQ(h, nullptr) << "a refused open leaves a null handle";

    // The streams that the calls named by mistake read on untouched.
    EXPECT_EQ(concatenated(read_all(points, 2)).size(), points_in_stream);
    ASSERT_EQ(tervox_qvsstream_read(jobs, 10, xyz, &attributes, &time, &got, &end_of_frame, &job), 0) << last_error();
    EXPECT_EQ(got, points_in_stream);
    // Only the status counts here: the stream holds shots and echoes but no waveforms, so the test
    // makes no claim about the number of records.
    EXPECT_EQ(tervox_fullwavestream_read(fullwave, 1, &got), 0) << last_error();
}

// Outputs are filled with marker values before each refused call, so that any write to them shows.
TEST_F(Misuse, ARefusedCallWritesNoOutput)
{
    std::uint16_t major = 77, minor = 77;
    // The null comes last on purpose. A function that stored each number as it checked each
    // pointer would have written major and minor before it met the null build, so both must still
    // be 77.
    EXPECT_EQ(tervox_get_library_version(&major, &minor, nullptr), -1);
    EXPECT_EQ(major, 77);
    EXPECT_EQ(minor, 77);
    const char* version = "untouched";
    // The same order again: the valid output comes before the null one and must keep its pointer.
    EXPECT_EQ(tervox_get_library_info(&version, nullptr), -1);
    EXPECT_STREQ(version, "untouched");

    // A read keeps the rule of every failed read: end_of_frame holds 0, got is not written.
    std::uint32_t got = 77;
    // Set to 1 so that the 0 expected below can only come from the call itself.
    std::int32_t end_of_frame = 1;
    EXPECT_EQ(tervox_point3dstream_read(closed_points, 1, nullptr, nullptr, nullptr, &got, &end_of_frame), -1);
    EXPECT_EQ(got, 77u);
    EXPECT_EQ(end_of_frame, 0);
    const char* name = "untouched";
    // The handle is the only fault in this call, and the name pointer must stay as it was.
    EXPECT_EQ(tervox_qvsstream_get_jobname(closed_jobs, 0, &name), -1);
    EXPECT_STREQ(name, "untouched");
}

// tervox_get_last_error cannot report its own misuse in the store without losing
// the message it was asked for: it fails and keeps it.
TEST_F(Misuse, ALastErrorCallWithoutItsOutputsKeepsTheMessage)
{
    // Leaves a known message in the store: closing a handle a second time is refused.
    EXPECT_EQ(tervox_point3dstream_close(closed_points), -1);
    const std::string message = last_error();
    char buffer[8];
    // The marker 77 tells a length that was written as 0 from one that was left alone.
    std::uint32_t length = 77;
    EXPECT_EQ(tervox_get_last_error(buffer, sizeof buffer, nullptr), -1);
    // Here the length pointer is valid, so the call fails but still sets the length to 0. In the
    // call before there was nowhere to write it.
    EXPECT_EQ(tervox_get_last_error(nullptr, sizeof buffer, &length), -1);
    EXPECT_EQ(length, 0u);
    // Both failed calls must leave the text of the refused close in place, not a complaint about
    // themselves.
    EXPECT_EQ(last_error(), message);
}

// A handle names one stream for good: a handle kept past its close is refused even
// when a stream opened later takes the freed memory, and closing it again does not
// close that stream.
TEST_F(Misuse, AClosedHandleNeverReachesAStreamOpenedLater)
{
    std::vector<point3dstream_handle> closed;
    // Opening and closing in turn gives the allocator the chance to hand out the same memory
    // again, which would repeat a handle that was merely an address.
    for (int i = 0; i < 8; ++i) {
        point3dstream_handle h = nullptr;
        ASSERT_EQ(tervox_point3dstream_open(path.c_str(), 0, &h), 0) << last_error();
        // Compares with all earlier handles and not just the last, since a value could also come
        // back after several rounds. Over the eight rounds that makes 0 + 1 + ... + 7 = 28
        // comparisons.
        for (point3dstream_handle old : closed) EXPECT_NE(h, old);
        EXPECT_EQ(tervox_point3dstream_close(h), 0);
        // Added only after the close, so the list holds nothing but handles that are no longer
        // valid.
        closed.push_back(h);
    }
    point3dstream_handle live = nullptr;
    ASSERT_EQ(tervox_point3dstream_open(path.c_str(), 0, &live), 0) << last_error();
    // All eight old handles are closed again while the new stream is open. Each must be refused,
    // and none may reach the live stream.
    for (point3dstream_handle old : closed) EXPECT_EQ(tervox_point3dstream_close(old), -1);
    // The live stream still gives its three points from the start, so none of the refused closes
    // ended it or moved it on.
    EXPECT_EQ(concatenated(read_all(live, 100)).size(), points_in_stream);
    // A status of 0 shows that the stream was still open until this close, its first.
    EXPECT_EQ(tervox_point3dstream_close(live), 0);
}

} // namespace
