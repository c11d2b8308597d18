#include "point_source.h"

#include "conversion_error.h"
#include "interface/stream_reader.h"

#include <algorithm>
#include <utility>

namespace tervox_tools {

namespace {

std::string message_of_current_failure()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown exception.";
    }
}

} // namespace

template <class Call>
auto point_source::checked(Call&& call) const
{
    try {
        return call();
    } catch (...) {
        throw stream_error(uri_, message_of_current_failure());
    }
}

point_source::point_source(const std::string& uri, bool sync_to_pps, std::uint32_t batch, stream_kind kind,
                           const std::string& job_name, std::size_t array_sets)
    : uri_(uri), sets_(std::max<std::size_t>(array_sets, 1))
{
    for (arrays& set : sets_) {
        set.xyz.resize(std::size_t{batch} * 3);
        set.attributes.resize(batch);
        set.times.resize(batch);
    }
    reader_ = checked([&] {
        if (kind == stream_kind::one_job) return tessel::stream_reader::open_jobs(uri, sync_to_pps, {job_name});
        if (kind == stream_kind::every_job) return tessel::stream_reader::open_jobs(uri, sync_to_pps, {});
        return tessel::stream_reader::open_points(uri, sync_to_pps);
    });
}

point_source::~point_source() = default;

// Side outputs name their own files.
void point_source::add_demultiplexer(const std::string& file, const std::string& packet_names,
                                     const std::string& class_names)
{
    try {
        reader_->add_demultiplexer(file, packet_names, class_names);
    } catch (...) {
        throw conversion_error(message_of_current_failure());
    }
}

void point_source::add_wave(const std::string& file)
{
    try {
        reader_->add_wave(file, true);
    } catch (...) {
        throw conversion_error(message_of_current_failure());
    }
}

point_batch point_source::slice(std::uint32_t from, std::uint32_t to, std::uint16_t job, bool begins_frame)
{
    const arrays& set = sets_[set_];
    point_batch batch{set.xyz.data() + 3 * std::size_t{from}, set.attributes.data() + from, set.times.data() + from};
    if (sets_.size() > 1) filled_ = std::max(filled_, to);
    batch.count = to - from;
    batch.job = job;
    batch.begins_frame = begins_frame;
    return batch;
}

bool point_source::take_frame_begin(std::uint16_t job)
{
    if (job >= frame_ended_.size()) return false;
    const bool ended = frame_ended_[job];
    frame_ended_[job] = false;
    return ended;
}

// A read's frame end lies before the point it names: the points before it end their
// frame, those from it on begin the next one and are handed out as a batch of their own.
point_batch point_source::read()
{
    if (rest_from_ != rest_to_) {
        const point_batch rest = slice(rest_from_, rest_to_, rest_job_, true);
        rest_from_ = rest_to_ = 0;
        return rest;
    }
    // Points that never went out (the read failed, or gave none) leave their room free.
    if (next_read_starts_set()) {
        set_ = (set_ + 1) % sets_.size();
        filled_ = 0;
    }
    arrays& set = sets_[set_];
    const std::uint32_t at = filled_;
    const auto room = static_cast<std::uint32_t>(set.times.size()) - at;
    const tessel::reader_batch r = checked([&] {
        return reader_->read(room, set.xyz.data() + 3 * std::size_t{at}, set.attributes.data() + at,
                             set.times.data() + at);
    });
    if (r.count == 0) return slice(at, at, r.job, false);
    const bool begins_frame = take_frame_begin(r.job);
    if (!r.end_of_frame) return slice(at, at + r.count, r.job, begins_frame);
    if (r.frame_end_at == 0) return slice(at, at + r.count, r.job, true);
    if (r.frame_end_at < r.count) {
        rest_from_ = at + r.frame_end_at;
        rest_to_ = at + r.count;
        rest_job_ = r.job;
    } else {
        if (frame_ended_.size() <= r.job) frame_ended_.resize(std::size_t{r.job} + 1, false);
        frame_ended_[r.job] = true;
    }
    return slice(at, at + r.frame_end_at, r.job, begins_frame);
}

bool point_source::next_read_starts_set() const
{
    if (sets_.size() == 1 || rest_from_ != rest_to_) return false;
    // A read of fewer than a quarter of a batch's points would cost a library call
    // for little; the set is handed on instead.
    const auto capacity = static_cast<std::uint32_t>(sets_[set_].times.size());
    return capacity - filled_ < std::max<std::uint32_t>(1, capacity / 4);
}

std::string point_source::job_name(std::uint16_t job) { return reader_->job_name(job).value_or(std::string()); }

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
    if (!reader_) return;
    const std::string failure = reader_->close();
    reader_.reset();
    if (!failure.empty()) throw conversion_error(failure);
}

} // namespace tervox_tools
