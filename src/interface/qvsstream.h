#pragma once
// The object behind a qvsstream_handle: a multiplexed stream read job by job, with a
// point cloud per job so that no job's units, geometry or time reference leak into another.

#include "interface/read_engine.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tessel {

class qvsstream final : public read_engine {
public:
    // Job numbers from the caller's names beyond the decoder's job limit have no trafo.
    static constexpr std::size_t max_jobs = decoder_qvsmarker::max_jobs;

    qvsstream(const std::string& uri, bool sync_to_pps, std::vector<std::string> job_names);
    ~qvsstream() override;

    // Fills up to want points of one job into the non-null arrays; *job names the job.
    // frame_end_at as for the point stream: where in the batch the job's frame ended.
    std::uint32_t read(std::uint32_t want, float* xyz, point_attributes* attributes, std::uint64_t* timestamps,
                       std::int32_t* end_of_frame, std::uint16_t* job, std::uint32_t* frame_end_at = nullptr);
    // From now on each read gives the points that as many reads of one point would,
    // in their order: a batch ends where the stream goes on to another job, leaving
    // the old job's points made last for its next batch.
    void keep_order_of_single_reads() noexcept { in_order_of_single_reads_ = true; }
    // The name of a job; valid until the next call or the close.
    const char* job_name(std::uint16_t job);
    void close() noexcept;

private:
    std::uint32_t read_batch(std::uint32_t want, float* xyz, point_attributes* attributes, std::uint64_t* timestamps,
                             std::int32_t* end_of_frame, std::uint16_t* job);
    std::uint32_t read_after_end(std::uint32_t want, float* xyz, point_attributes* attributes,
                                 std::uint64_t* timestamps, std::int32_t* end_of_frame, std::uint16_t* job);

    std::string job_name_text_;
    bool in_order_of_single_reads_ = false;
};

} // namespace tessel
