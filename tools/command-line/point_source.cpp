#include "point_source.h"

#include "conversion_error.h"

#include <utility>

namespace tervox_tools {

std::string last_library_error()
{
    std::string text(512, '\0');
    std::uint32_t length = 0;
    for (;;) {
        if (tervox_get_last_error(text.data(), static_cast<std::uint32_t>(text.size()), &length) != 0)
            return "unknown failure (the library's message cannot be read)";
        // A message of the buffer's size or longer was cut short: read it again whole.
        if (length < text.size()) break;
        text.assign(std::size_t{length} + 1, '\0');
    }
    text.resize(length);
    return text.empty() ? "unknown failure" : text;
}

namespace {

// Side outputs name their own files.
void check(int status)
{
    if (status != 0) throw conversion_error(last_library_error());
}

} // namespace

void point_source::check_read(int status) const
{
    if (status != 0) throw stream_error(uri_, last_library_error());
}

point_source::point_source(const std::string& uri, bool sync_to_pps, std::uint32_t batch, stream_kind kind,
                           const std::string& job_name)
    : uri_(uri), xyz_(std::size_t{batch} * 3), attributes_(batch), times_(batch)
{
    const int pps = sync_to_pps ? 1 : 0;
    if (kind == stream_kind::one_job) {
        const char* names[] = {job_name.c_str()};
        check_read(tervox_qvsstream_open(uri.c_str(), pps, 1, names, &jobs_));
    } else if (kind == stream_kind::every_job) {
        check_read(tervox_qvsstream_open(uri.c_str(), pps, 0, nullptr, &jobs_));
    } else {
        check_read(tervox_point3dstream_open(uri.c_str(), pps, &points_));
    }
}

point_source::~point_source()
{
    tervox_point3dstream_close(points_);
    tervox_qvsstream_close(jobs_);
}

void point_source::add_demultiplexer(const std::string& file, const std::string& packet_names,
                                     const std::string& class_names)
{
    check(tervox_point3dstream_add_demultiplexer(points_, file.c_str(), packet_names.c_str(), class_names.c_str()));
}

void point_source::add_wave(const std::string& file) { check(tervox_point3dstream_add_wave(points_, file.c_str(), 1)); }

// One point a read. The library reports a frame's end with the read in which it
// handled the frame_stop packet, and when that packet completes no point it reads
// on to the next frame's first point: only a read of one point places the end
// exactly, before the point it comes with.
point_source::single_read point_source::read_one(std::uint32_t at)
{
    single_read r;
    std::int32_t end_of_frame = 0;
    float* xyz = xyz_.data() + 3 * std::size_t{at};
    if (points_) {
        check_read(tervox_point3dstream_read(points_, 1, xyz, &attributes_[at], &times_[at], &r.got, &end_of_frame));
    } else {
        check_read(tervox_qvsstream_read(jobs_, 1, xyz, &attributes_[at], &times_[at], &r.got, &end_of_frame, &r.job));
    }
    r.end_of_frame = end_of_frame != 0;
    return r;
}

void point_source::move_point(std::uint32_t from, std::uint32_t to)
{
    for (int k = 0; k < 3; ++k) xyz_[3 * std::size_t{to} + k] = xyz_[3 * std::size_t{from} + k];
    attributes_[to] = attributes_[from];
    times_[to] = times_[from];
}

point_batch point_source::read()
{
    if (deferred_failure_) {
        const std::string message = *deferred_failure_;
        deferred_failure_.reset();
        throw stream_error(uri_, message);
    }
    point_batch batch{xyz_.data(), attributes_.data(), times_.data()};
    const auto room = static_cast<std::uint32_t>(times_.size());
    std::uint32_t n = 0;
    if (carried_) {
        move_point(carried_at_, 0);
        batch.job = carried_->job;
        batch.begins_frame = carried_->end_of_frame;
        carried_.reset();
        n = 1;
    }
    while (n < room) {
        single_read r;
        try {
            r = read_one(n);
        } catch (const stream_error& e) {
            if (n == 0) throw;
            deferred_failure_ = e.library_message();
            break;
        }
        if (r.got == 0) break;
        if (n == 0) {
            batch.job = r.job;
            batch.begins_frame = r.end_of_frame;
        } else if (r.end_of_frame || r.job != batch.job) {
            carried_ = r;
            carried_at_ = n;
            break;
        }
        ++n;
    }
    batch.count = n;
    return batch;
}

std::string point_source::job_name(std::uint16_t job)
{
    const char* name = nullptr;
    if (!jobs_ || tervox_qvsstream_get_jobname(jobs_, job, &name) != 0 || !name) return {};
    return name;
}

std::vector<std::string> point_source::other_job_names()
{
    std::vector<std::string> names;
    // Announced jobs other than the one asked for are numbered from 1 on.
    for (std::uint16_t job = 1; job != 0; ++job) {
        std::string name = job_name(job);
        if (name.empty()) break;
        names.push_back(std::move(name));
    }
    return names;
}

void point_source::close()
{
    const int points = tervox_point3dstream_close(std::exchange(points_, nullptr));
    const std::string failure = points != 0 ? last_library_error() : std::string();
    tervox_qvsstream_close(std::exchange(jobs_, nullptr));
    if (!failure.empty()) throw conversion_error(failure);
}

} // namespace tervox_tools
