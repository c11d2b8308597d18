/*
 * Reads points through the library's C interface and turns failing status codes into
 * conversion_error. The constructor opens one of two handles, the jobs handle when a job is named
 * and the points handle otherwise, and read() uses whichever is set. The point arrays are
 * allocated once and reused, so a batch must be used up before the next read().
 */
#include "point_source.h"

#include "conversion_error.h"

namespace tervox_convert {

std::string last_library_error()
{
    std::string text(512, '\0');
    std::uint32_t length = 0;
    for (;;) {
        if (tervox_get_last_error(text.data(), static_cast<std::uint32_t>(text.size()), &length) != 0)
            return "unknown failure (the library's message cannot be read)";
        // A message of the buffer's size or longer was cut short: read it again whole.
        if (length < text.size()) break;
        // One byte beyond the message, so the next pass can end: a length of 600 gives a buffer of
        // 601, and 600 < 601.
        text.assign(std::size_t{length} + 1, '\0');
    }
    // Drops the unused zero bytes after the message.
    text.resize(length);
    return text.empty() ? "unknown failure" : text;
}

namespace {

void check(int status)
{
    // The message belongs to the last error, so it is fetched before any other library call.
    if (status != 0) throw conversion_error(last_library_error());
}

} // namespace

point_source::point_source(const std::string& uri, bool sync_to_pps, std::uint32_t batch, const std::optional<std::string>& job)
    : xyz_(std::size_t{batch} * 3), attributes_(batch), times_(batch)
{
    if (job) {
        const char* names[] = {job->c_str()};
        check(tervox_qvsstream_open(uri.c_str(), sync_to_pps ? 1 : 0, 1, names, &jobs_));
    } else {
        check(tervox_point3dstream_open(uri.c_str(), sync_to_pps ? 1 : 0, &points_));
    }
}

point_source::~point_source() { close(); }

// Works on the points handle, which stays null when a job was named; add_wave() does the same.
void point_source::add_demultiplexer(const std::string& file, const std::string& packet_names, const std::string& class_names)
{
    check(tervox_point3dstream_add_demultiplexer(points_, file.c_str(), packet_names.c_str(), class_names.c_str()));
}

void point_source::add_wave(const std::string& file) { check(tervox_point3dstream_add_wave(points_, file.c_str(), 1)); }

point_batch point_source::read()
{
    point_batch batch{xyz_.data(), attributes_.data(), times_.data()};
    // The arrays were sized together for one batch, so the count of times is the room in all
    // three, with three floats a point in xyz_.
    const auto want = static_cast<std::uint32_t>(times_.size());
    std::uint32_t got = 0;
    std::int32_t end_of_frame = 0;
    if (points_) {
        check(tervox_point3dstream_read(points_, want, xyz_.data(), attributes_.data(), times_.data(), &got, &end_of_frame));
    } else {
        // With one name given, every other job is skipped: the points are all of job 0.
        std::uint16_t job = 0;
        check(tervox_qvsstream_read(jobs_, want, xyz_.data(), attributes_.data(), times_.data(), &got, &end_of_frame, &job));
    }
    // Only the first `got` entries come from this read; those behind them may be left from an
    // earlier one.
    batch.count = got;
    batch.end_of_frame = end_of_frame != 0;
    return batch;
}

// Empty when no job was named. Otherwise numbers are tried upwards until one has no name; after
// 65535 the counter wraps to 0, which ends the loop.
std::vector<std::string> point_source::other_job_names()
{
    std::vector<std::string> names;
    if (!jobs_) return names;
    // Announced jobs other than the one asked for are numbered from 1 on.
    for (std::uint16_t job = 1; job != 0; ++job) {
        const char* name = nullptr;
        if (tervox_qvsstream_get_jobname(jobs_, job, &name) != 0 || !name) break;
        names.emplace_back(name);
    }
    return names;
}

void point_source::close()
{
    tervox_point3dstream_close(points_);
    tervox_qvsstream_close(jobs_);
    // Cleared so that the destructor, running after an explicit close(), does not pass on a stale
    // handle.
    points_ = nullptr;
    jobs_ = nullptr;
}

} // namespace tervox_convert
