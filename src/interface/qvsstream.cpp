#include "interface/qvsstream.h"

#include "base/tessel_exception.h"
#include "interface/stream_position_error.h"

#include <stdexcept>

namespace tessel {

qvsstream::qvsstream(const std::string& uri, bool sync_to_pps, std::vector<std::string> job_names)
    : read_engine(uri, static_cast<std::uint16_t>(job_names.size()), job_names, sync_to_pps, false, false)
{}

qvsstream::~qvsstream() { job_name_text_.clear(); }

std::uint32_t qvsstream::read(std::uint32_t want, float* xyz, point_attributes* attributes, std::uint64_t* timestamps,
                              std::int32_t* end_of_frame, std::uint16_t* job, std::uint32_t* frame_end_at)
{
    // A failed read copies nothing: its job's count stands.
    const std::uint32_t n = read_batch(want, xyz, attributes, timestamps, end_of_frame, job);
    if (*job < consumers()) {
        stream_trafo& trafo = this->trafo(*job);
        if (frame_end_at && *end_of_frame) *frame_end_at = frame_end_in_batch(trafo, n);
        trafo.delivered += n;
    }
    return n;
}

std::uint32_t qvsstream::read_batch(std::uint32_t want, float* xyz, point_attributes* attributes,
                                    std::uint64_t* timestamps, std::int32_t* end_of_frame, std::uint16_t* job)
{
    *end_of_frame = 0;
    *job = current_consumer_;
    if (want == 0) return 0;
    failure_.rethrow_if_pending();
    if (decoder_->end_reported()) return read_after_end(want, xyz, attributes, timestamps, end_of_frame, job);
    std::uint32_t n = 0;
    try {
        damage_.report_if_any();
        read_points(n, want, xyz, attributes, timestamps, end_of_frame, job, true, in_order_of_single_reads_);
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

// After the end of the input, the points still buffered are delivered job by job,
// in ascending job number, before reads return 0.
std::uint32_t qvsstream::read_after_end(std::uint32_t want, float* xyz, point_attributes* attributes,
                                        std::uint64_t* timestamps, std::int32_t* end_of_frame, std::uint16_t* job)
{
    // Consumers are jobs: there are at most max_jobs of them.
    for (std::size_t j = 0; j < consumers(); ++j) {
        const auto consumer = static_cast<std::uint16_t>(j);
        stream_trafo& trafo = this->trafo(consumer);
        if (trafo.points.empty()) continue;
        *job = consumer;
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

void qvsstream::close() noexcept
{
    try {
        connection_->close();
    } catch (...) {}
}

} // namespace tessel
