/*
 * Puts a point stream or a job stream behind one reader: the open function fills one of two
 * pointers, and each later call picks its path by which one is set. Side outputs need the point
 * stream, job names the job stream. Closing empties both pointers, after which a read throws, a
 * job name is none and a second close returns an empty message.
 */
#include "interface/stream_reader.h"

#include "interface/point3dstream.h"
#include "interface/qvsstream.h"

#include <stdexcept>
#include <utility>

namespace tessel {

std::unique_ptr<stream_reader> stream_reader::open_points(const std::string& uri, bool sync_to_pps)
{
    // The constructor is private, so make_unique cannot reach it. If opening the stream throws,
    // the reader is freed with both pointers still null.
    std::unique_ptr<stream_reader> reader(new stream_reader);
    reader->points_ = std::make_unique<point3dstream>(uri, sync_to_pps);
    return reader;
}

std::unique_ptr<stream_reader> stream_reader::open_jobs(const std::string& uri, bool sync_to_pps,
                                                        std::vector<std::string> job_names)
{
    std::unique_ptr<stream_reader> reader(new stream_reader);
    reader->jobs_ = std::make_unique<qvsstream>(uri, sync_to_pps, std::move(job_names));
    reader->jobs_->keep_order_of_single_reads();
    return reader;
}

stream_reader::~stream_reader() { close(); }

reader_batch stream_reader::read(std::uint32_t want, float* xyz, point_attributes* attributes, std::uint64_t* times)
{
    reader_batch batch;
    std::int32_t end_of_frame = 0;
    if (points_) {
        batch.count = points_->read(want, xyz, attributes, times, &end_of_frame, &batch.frame_end_at);
    } else if (jobs_) {
        batch.count = jobs_->read(want, xyz, attributes, times, &end_of_frame, &batch.job, &batch.frame_end_at);
    } else {
        throw std::logic_error("stream_reader: the stream is closed");
    }
    batch.end_of_frame = end_of_frame != 0;
    return batch;
}

void stream_reader::add_demultiplexer(const std::string& file, const std::string& packet_names,
                                      const std::string& class_names)
{
    if (!points_) throw std::logic_error("stream_reader: side outputs attach to a point stream");
    points_->add_demultiplexer(file, packet_names, class_names);
}

void stream_reader::add_wave(const std::string& file, bool write_index)
{
    if (!points_) throw std::logic_error("stream_reader: side outputs attach to a point stream");
    points_->add_wave(file, write_index);
}

std::optional<std::string> stream_reader::job_name(std::uint16_t job)
{
    if (!jobs_) return std::nullopt;
    try {
        return std::string(jobs_->job_name(job));
    } catch (const std::runtime_error&) {
        // Only a runtime error counts as no name; other exceptions reach the caller.
        return std::nullopt;
    }
}

std::string stream_reader::close() noexcept
{
    std::string failure;
    // Taken before the reset destroys the stream. The destructor drops this message, so a caller
    // who wants it must call close first.
    if (points_) failure = points_->close();
    if (jobs_) jobs_->close();
    points_.reset();
    jobs_.reset();
    return failure;
}

} // namespace tessel
