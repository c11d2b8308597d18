// The job stream through the exported functions, on multiplexed streams written by hand.

#include "capi_helpers.h"

#include "simulator/byte_sink.h"
#include "simulator/multiplex_stream.h"
#include "simulator/packet_builder.h"
#include "simulator/single_stream.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace capi_test;
using tervox_sim::packet_builder;

namespace {

// No angles are set, so the beam keeps its default direction along x. An echo's range can then be
// compared directly with the x of its point.
packet_builder shot(std::uint32_t systime)
{
    packet_builder p("laser_shot_2angles");
    p.set("systime", systime);
    return p;
}

packet_builder echo(std::int32_t range)
{
    packet_builder p("echo");
    p.set("range", range).set("amplitude", 10u);
    return p;
}

// Jobs "a", "b", "c" (as many as given), announced in this order; job j writes
// shots[j] shots whose echoes lie at range 10 * (j + 1), interleaved shot by shot.
std::string multiplexed_stream(const std::vector<int>& shots, std::size_t chunk_size)
{
    // bytes is declared ahead of the sink and the multiplexer that fill it. finish() has to come
    // before the return so that its output is part of the string handed back.
    std::string bytes;
    tervox_sim::string_sink sink(bytes);
    tervox_sim::multiplex_stream mux(sink, chunk_size);
    std::vector<tervox_sim::multiplex_stream::job*> jobs;
    for (std::size_t j = 0; j < shots.size(); ++j)
        jobs.push_back(&mux.announce(std::string(1, static_cast<char>('a' + j)), "job " + std::to_string(j)));
    // The loop ends at the first round in which no job has a shot left. For {40, 25}, rounds 0 to
    // 24 write both jobs, 25 to 39 only "a", and round 40 writes nothing and breaks.
    for (int i = 0;; ++i) {
        bool any = false;
        for (std::size_t j = 0; j < shots.size(); ++j) {
            if (i >= shots[j]) continue;
            any = true;
            jobs[j]->write(shot(static_cast<std::uint32_t>(i)));
            jobs[j]->write(echo(10 * static_cast<std::int32_t>(j + 1)));
        }
        if (!any) break;
    }
    // The stops come after all the shots, one for each job, so every job consists of a single
    // frame.
    for (auto* j : jobs) j->write(packet_builder("frame_stop"));
    mux.finish();
    return bytes;
}

// batch_jobs gets one entry for each read that returned points, in the order of the reads. The
// same number can follow itself when one job fills several batches.
struct job_result {
    std::map<std::uint16_t, std::vector<point>> points; // by job number
    std::vector<std::uint16_t> batch_jobs;
};

// Reads until a read returns no points and throws if one fails, so that a caller never goes on
// with half a result. want must be above 0, as a read of zero points would look like the end at
// once.
job_result read_jobs(qvsstream_handle h, std::uint32_t want)
{
    job_result r;
    std::vector<float> xyz(3 * want);
    std::vector<point_attributes> attributes(want);
    std::vector<std::uint64_t> times(want);
    for (;;) {
        std::uint32_t got = 0;
        std::int32_t end_of_frame = 0;
        // 999 is no job number in these tests. If a read left it unwritten, the points would be
        // filed under 999 and the callers' lookups by number would miss them.
        std::uint16_t job = 999;
        if (tervox_qvsstream_read(h, want, xyz.data(), attributes.data(), times.data(), &got, &end_of_frame, &job) != 0)
            throw std::runtime_error(last_error());
        if (got == 0) return r;
        r.batch_jobs.push_back(job);
        // The map entry is made here, and only when there are points. That is why a test can take
        // a missing key as proof that a job delivered nothing.
        for (std::uint32_t i = 0; i < got; ++i)
            r.points[job].push_back({xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2], attributes[i], times[i]});
    }
}

// A failure comes back as its message in angle brackets instead of being thrown. A test can then
// compare a name and an expected error in the same way.
std::string job_name(qvsstream_handle h, std::uint16_t job)
{
    const char* name = nullptr;
    if (tervox_qvsstream_get_jobname(h, job, &name) != 0) return std::string("<").append(last_error()).append(">");
    return name;
}

class JobStream : public ::testing::Test {
protected:
    std::string file(const std::string& name, const std::string& bytes)
    {
        const std::string path = dir.file(name);
        tervox_test::write_file(path, bytes);
        return path;
    }
    tervox_test::temp_dir dir;
};

// Every point of a job lies at that job's range: no batch mixes jobs.
void expect_job_points(const std::vector<point>& points, double range, std::size_t count)
{
    EXPECT_EQ(points.size(), count);
    for (const auto& p : points) EXPECT_NEAR(p.x, range, 1e-5);
}

} // namespace

TEST_F(JobStream, AllJobsInOrderOfAnnouncementWithoutNames)
{
    // With 1 and 3 the arrays fill up within a job, so batches are cut short by their size. 1000
    // is more than the 65 points of the file, so there they end for other reasons.
    for (std::uint32_t want : {1u, 3u, 1000u}) {
        const auto path = file("two.qvs", multiplexed_stream({40, 25}, 100));
        qvsstream_handle h = nullptr;
        ASSERT_EQ(tervox_qvsstream_open(path.c_str(), 0, 0, nullptr, &h), 0) << last_error();
        // The first job's name is available before any read. "b" is asked for only after the
        // stream has been read, when its announcement has certainly been passed.
        EXPECT_EQ(job_name(h, 0), "a");
        const auto r = read_jobs(h, want);
        expect_job_points(r.points.at(0), 10.0, 40);
        expect_job_points(r.points.at(1), 20.0, 25);
        EXPECT_EQ(job_name(h, 1), "b");
        // Only numbers 0 and 1 were given out, so 2 is the first unknown number. It has to fail
        // with a message, not return an empty name.
        EXPECT_EQ(job_name(h, 2), "<request for unknown job number>");
        tervox_qvsstream_close(h);
    }
}

TEST_F(JobStream, BatchesFollowAlternatingJobs)
{
    const auto path = file("alt.qvs", multiplexed_stream({30, 30}, 40));
    qvsstream_handle h = nullptr;
    ASSERT_EQ(tervox_qvsstream_open(path.c_str(), 0, 0, nullptr, &h), 0) << last_error();
    const auto r = read_jobs(h, 1000);
    std::size_t changes = 0;
    // Counts the neighbouring batches that belong to different jobs. Had each job been delivered
    // in one piece there would be a single change, so more than 4 shows that the batches really
    // alternate.
    for (std::size_t i = 1; i < r.batch_jobs.size(); ++i) changes += r.batch_jobs[i] != r.batch_jobs[i - 1];
    EXPECT_GT(changes, 4u) << "small chunks interleave the jobs";
    expect_job_points(r.points.at(0), 10.0, 30);
    expect_job_points(r.points.at(1), 20.0, 30);
    tervox_qvsstream_close(h);
}

TEST_F(JobStream, CallersNamesNumberTheJobsAndSkipTheOthers)
{
    const auto path = file("three.qvs", multiplexed_stream({10, 20, 30}, 64));
    {
        // The place in this list sets the number, not the order of announcement. "c" is announced
        // last but becomes job 0, with 30 points at range 30, and "a" becomes job 1, with 10
        // points at range 10.
        const char* names[] = {"c", "a"};
        qvsstream_handle h = nullptr;
        ASSERT_EQ(tervox_qvsstream_open(path.c_str(), 0, 2, names, &h), 0) << last_error();
        EXPECT_EQ(job_name(h, 0), "c");
        EXPECT_EQ(job_name(h, 1), "a");
        const auto r = read_jobs(h, 7);
        expect_job_points(r.points.at(0), 30.0, 30);
        expect_job_points(r.points.at(1), 10.0, 10);
        EXPECT_EQ(r.points.count(2), 0u) << "job b is not wanted";
        tervox_qvsstream_close(h);
    }
    {
        // "b" is second in the stream but alone in the list, so its points arrive as job 0. The
        // size check below makes sure that nothing of "a" or "c" comes with them.
        const char* names[] = {"b"};
        qvsstream_handle h = nullptr;
        ASSERT_EQ(tervox_qvsstream_open(path.c_str(), 0, 1, names, &h), 0) << last_error();
        const auto r = read_jobs(h, 1000);
        ASSERT_EQ(r.points.size(), 1u);
        expect_job_points(r.points.at(0), 20.0, 20);
        tervox_qvsstream_close(h);
    }
}

TEST_F(JobStream, SingleLayoutIsTheOneJobKxt)
{
    std::string bytes;
    tervox_sim::string_sink sink(bytes);
    tervox_sim::single_stream s(sink);
    for (int i = 0; i < 5; ++i) {
        s.write(shot(static_cast<std::uint32_t>(i)));
        s.write(echo(50));
    }
    // A shot without echo completed by a shot with a radiation reading: a none target.
    packet_builder rad("laser_shot_2angles_rad");
    rad.set("systime", 9u).set("radiation", 4u);
    s.write(rad);
    rad.set("systime", 10u).set("radiation", 5u);
    s.write(rad);
    s.write(packet_builder("meas_stop"));
    s.finish();
    const auto path = file("single.qvs", bytes);
    qvsstream_handle h = nullptr;
    ASSERT_EQ(tervox_qvsstream_open(path.c_str(), 0, 0, nullptr, &h), 0) << last_error();
    EXPECT_EQ(job_name(h, 0), "kxt");
    std::uint32_t got = 9;
    std::int32_t end_of_frame = 9;
    std::uint16_t job = 9;
    // A read of zero points still writes got and the job number, replacing the 9 in each, and
    // takes nothing from the stream: all six points follow below.
    EXPECT_EQ(tervox_qvsstream_read(h, 0, nullptr, nullptr, nullptr, &got, &end_of_frame, &job), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(job, 0);
    const auto r = read_jobs(h, 100);
    const auto& points = r.points.at(0);
    // Five echoes and one none target. The shot at 10 adds no point, since the stop that follows
    // it brings no radiation reading.
    ASSERT_EQ(points.size(), 6u);
    EXPECT_EQ(points.back().attributes.flags & 0x1F, 0) << "a none target sets no echo position bits here";
    EXPECT_FLOAT_EQ(points.back().attributes.temperature, 5.0f);
    tervox_qvsstream_close(h);

    // A name that matches no job is not an error. The open succeeds, and the reads reach the end
    // without a point.
    const char* other[] = {"not-kxt"};
    ASSERT_EQ(tervox_qvsstream_open(path.c_str(), 0, 1, other, &h), 0) << last_error();
    EXPECT_TRUE(read_jobs(h, 100).points.empty());
    tervox_qvsstream_close(h);
}

TEST_F(JobStream, OpenFailureAndNullClose)
{
    qvsstream_handle h = reinterpret_cast<qvsstream_handle>(0x1);
    const std::string missing = dir.file("none.qvs");
    EXPECT_EQ(tervox_qvsstream_open(missing.c_str(), 0, 0, nullptr, &h), -1);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(last_error(), "Could not open \"" + missing + "\" for reading!");
    // The two calls treat null differently: close accepts it as a success, while cancel returns
    // the same -1 as for an open handle.
    EXPECT_EQ(tervox_qvsstream_close(nullptr), 0);
    EXPECT_EQ(tervox_qvsstream_cancel(nullptr), -1);
}

TEST_F(JobStream, AStreamOfTooManyJobsSkipsTheRestInsteadOfExhaustingMemory)
{
    std::string bytes;
    tervox_sim::string_sink sink(bytes);
    {
        tervox_sim::multiplex_stream mux(sink, 64);
        std::vector<tervox_sim::multiplex_stream::job*> jobs;
        // 1100 jobs are 76 more than the 1024 the decoder keeps, which is the number of failed
        // reads expected at the end.
        for (int j = 0; j < 1100; ++j) jobs.push_back(&mux.announce("job" + std::to_string(j), ""));
        for (auto* j : jobs) {
            // Each job gets two shots but yields one point. The second shot completes the first,
            // and no later packet completes the second, which gives the 1024 points counted below.
            for (std::uint32_t t : {1u, 2u}) {
                j->write(shot(t));
                j->write(echo(10));
            }
        }
        mux.finish();
    }
    const auto path = file("many.qvs", bytes);
    qvsstream_handle h = nullptr;
    ASSERT_EQ(tervox_qvsstream_open(path.c_str(), 0, 0, nullptr, &h), 0) << last_error();
    std::uint32_t got = 0;
    std::int32_t end_of_frame = 0;
    std::uint16_t job = 0;
    // Each announcement beyond the limit fails one read; the jobs within it are read to the end.
    int failures = 0;
    std::uint32_t points = 0;
    // The limit keeps a stream that never ends from hanging the test. It leaves ample room: the
    // 1024 points and 76 failures need about 1100 reads even if each read returned a single point.
    for (int i = 0; i < 5000; ++i) {
        if (tervox_qvsstream_read(h, 100, nullptr, nullptr, nullptr, &got, &end_of_frame, &job) != 0) {
            if (failures++ == 0) {
                EXPECT_NE(
                    last_error().find("decoder_qvsmarker::underflow: more than 1024 jobs: the data of chunk id 1024 "
                                      "is skipped at "),
                    std::string::npos)
                    << last_error();
            }
            // After a failure got may still hold the count of an earlier read, so it is neither
            // added up nor taken for the end.
            continue;
        }
        if (got == 0) break;
        points += got;
        EXPECT_LT(job, 1024);
    }
    EXPECT_EQ(failures, 1100 - 1024);
    EXPECT_EQ(points, 1024u);
    tervox_qvsstream_close(h);
}
