#include "interface/qvsstream.h"

#include "base/tessel_exception.h"
#include "connection/create_rconnection.h"
#include "interface/packet_in_hand.h"
#include "interface/stream_position_error.h"
#include "interface/stop_request.h"

#include <stdexcept>

namespace tessel {

qvsstream::qvsstream(const std::string& uri, bool sync_to_pps, std::vector<std::string> job_names)
    : sync_to_pps_(sync_to_pps)
{
    connection_ = std::shared_ptr<basic_rconnection>(create_rconnection(uri, std::string()));
    connection_->open();
    const auto job_limit = static_cast<std::uint16_t>(job_names.size());
    decoder_ = std::make_shared<decoder_qvsmarker>(connection_, job_limit, std::move(job_names));
    damage_.watch_lengths_of(*decoder_);
    // Damage that the decoder passes over fails the first read instead, as it would
    // any later one, and reading goes on after it: it may have cost no more than a
    // job's first chunk. Any other failure (no stream, a cut, the connection) fails
    // the open.
    try {
        fetch(false);
    } catch (...) {
        const std::exception_ptr failure = current_failure_after(decoder_->position());
        if (!decoder_->reads_on_after_failure()) std::rethrow_exception(failure);
        ensure_trafo(current_job_); // reads go on with no packet in hand
        failure_.defer(failure);
    }
}

qvsstream::~qvsstream()
{
    job_name_text_.clear();
    trafos_.clear();
    decoder_.reset();
    connection_.reset();
}

void qvsstream::ensure_trafo(std::uint16_t job)
{
    if (job >= max_jobs)
        throw std::runtime_error("qvsstream: the stream holds more than " + std::to_string(max_jobs) + " jobs");
    while (trafos_.size() <= job) {
        trafos_.push_back(std::make_shared<qvsstream_trafo>(sync_to_pps_));
        trafos_.back()->check_line_ends();
    }
}

// A packet of a job beyond the limit is dropped: the job in hand always has its trafo.
void qvsstream::fetch(bool report)
{
    packet_range next;
    const std::uint16_t job = damage_.fetch(*decoder_, next);
    ensure_trafo(job);
    current_ = next;
    current_job_ = job;
    damage_.take_damage(
        [&](std::uint16_t damaged) {
            if (damaged < trafos_.size()) trafos_[damaged]->on_stream_damage();
        },
        static_cast<std::uint16_t>(trafos_.size()));
    if (report) damage_.report_if_any();
}

std::uint32_t qvsstream::read(std::uint32_t want, float* xyz, point_attributes* attributes, std::uint64_t* timestamps,
                              std::int32_t* end_of_frame, std::uint16_t* job)
{
    *end_of_frame = 0;
    *job = current_job_;
    if (want == 0) return 0;
    failure_.rethrow_if_pending();
    if (decoder_->end_reported()) return read_after_end(want, xyz, attributes, timestamps, end_of_frame, job);
    std::uint32_t n = 0;
    try {
        damage_.report_if_any();
        read_points(n, want, xyz, attributes, timestamps, end_of_frame, job);
    } catch (...) {
        failed_at_ = decoder_->position();
        failure_.defer_or_throw(current_failure_at(decoder_->position()), n != 0);
        return n;
    }
    // The end can come while another job than the last one still holds points:
    // a read gives 0 points only when no job has any left.
    if (n == 0 && decoder_->end_reported()) return read_after_end(want, xyz, attributes, timestamps, end_of_frame, job);
    return n;
}

std::uint32_t qvsstream::copy_points(qvsstream_trafo& trafo, std::uint32_t n, std::uint32_t want, float* xyz,
                                     point_attributes* attributes, std::uint64_t* timestamps)
{
    for (; n < want && !trafo.points.empty(); ++n) {
        copy_point(trafo.points.front(), n, xyz, attributes, timestamps);
        trafo.points.pop_front();
    }
    return n;
}

void qvsstream::read_points(std::uint32_t& n, std::uint32_t want, float* xyz, point_attributes* attributes,
                            std::uint64_t* timestamps, std::int32_t* end_of_frame, std::uint16_t* job)
{
    while (n < want && *end_of_frame == 0 && *job == current_job_ && !decoder_->end_reported()) {
        while (!decoder_->end_reported() && *job == current_job_ && trafos_[current_job_]->points.empty()) {
            const packet_range packet = take_packet(current_);
            try {
                trafos_[current_job_]->dispatch(packet.begin(), packet.end(), decoder_->cut_by_end_of_input());
            } catch (...) {
                damage_.handler_failed(current_job_, packet);
                throw;
            }
            damage_.handled(current_job_, packet);
            fetch();
            // Before the first point of a call the batch follows the stream to the new
            // job; points already buffered for the old job stay in its trafo.
            if (*job != current_job_ && n == 0) *job = current_job_;
        }
        qvsstream_trafo& trafo = *trafos_[*job];
        n = copy_points(trafo, n, want, xyz, attributes, timestamps);
        if (trafo.end_of_frame) {
            *end_of_frame = 1;
            trafo.end_of_frame = false;
        }
    }
}

// After the end of the input, the points still buffered are delivered job by job,
// in ascending job number, before reads return 0.
std::uint32_t qvsstream::read_after_end(std::uint32_t want, float* xyz, point_attributes* attributes,
                                        std::uint64_t* timestamps, std::int32_t* end_of_frame, std::uint16_t* job)
{
    for (std::size_t j = 0; j < trafos_.size(); ++j) {
        qvsstream_trafo& trafo = *trafos_[j];
        if (trafo.points.empty()) continue;
        *job = static_cast<std::uint16_t>(j);
        const std::uint32_t n = copy_points(trafo, 0, want, xyz, attributes, timestamps);
        if (trafo.points.empty() && trafo.end_of_frame) {
            *end_of_frame = 1;
            trafo.end_of_frame = false;
        }
        return n;
    }
    // Every point is out: a packet that the end of the input cut fails one read, with
    // where (not after a cancel, which ends a stream wherever it stands).
    const auto& cut = decoder_->cut_at_end();
    // A failure that came where the cut packet began or later has told of the break.
    if (cut && !cut_reported_ && !cancel_requested_ && !(failed_at_ && *failed_at_ >= cut->from)) {
        cut_reported_ = true;
        *end_of_frame = 0; // a failed read reports no frame end
        std::rethrow_exception(cut_at_end_failure(*cut));
    }
    return 0;
}

const char* qvsstream::job_name(std::uint16_t job)
{
    const auto& names = decoder_->job_names();
    const auto it = names.find(job);
    if (it == names.end()) throw std::runtime_error("request for unknown job number");
    job_name_text_ = it->second;
    return job_name_text_.c_str();
}

void qvsstream::cancel() { request_stop(*connection_, cancel_requested_); }

void qvsstream::close() noexcept
{
    try {
        connection_->close();
    } catch (...) {}
}

} // namespace tessel
