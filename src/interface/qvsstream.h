#pragma once
// The object behind a qvsstream_handle: a multiplexed stream read job by job, with a
// point cloud per job so that no job's units, geometry or time reference leak into another.

#include "connection/basic_connection.h"
#include "framing/decoder_qvsmarker.h"
#include "interface/damage_watch.h"
#include "interface/deferred_failure.h"
#include "interface/points_trafo.h"
#include "packets/basic_buffer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessel {

class qvsstream {
public:
    // Job numbers from the caller's names beyond the decoder's job limit have no trafo.
    static constexpr std::size_t max_jobs = decoder_qvsmarker::max_jobs;

    qvsstream(const std::string& uri, bool sync_to_pps, std::vector<std::string> job_names);
    ~qvsstream();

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
    void cancel();
    void close() noexcept;

private:
    // Copies points as they come; n counts them, so that a failure knows how many went out.
    void read_points(std::uint32_t& n, std::uint32_t want, float* xyz, point_attributes* attributes,
                     std::uint64_t* timestamps, std::int32_t* end_of_frame, std::uint16_t* job);
    std::uint32_t read_after_end(std::uint32_t want, float* xyz, point_attributes* attributes,
                                 std::uint64_t* timestamps, std::int32_t* end_of_frame, std::uint16_t* job);
    std::uint32_t read_batch(std::uint32_t want, float* xyz, point_attributes* attributes, std::uint64_t* timestamps,
                             std::int32_t* end_of_frame, std::uint16_t* job);
    std::uint32_t copy_points(qvsstream_trafo& trafo, std::uint32_t n, std::uint32_t want, float* xyz,
                              point_attributes* attributes, std::uint64_t* timestamps);
    // Takes the next packet into the hand; the trafos of the jobs that damage passed
    // over on the way hear of it first. With report, that damage fails the call.
    void fetch(bool report = true);
    void ensure_trafo(std::uint16_t job);

    std::shared_ptr<basic_rconnection> connection_;
    std::shared_ptr<decoder_qvsmarker> decoder_;
    packet_range current_;
    bool sync_to_pps_;
    std::atomic<bool> cancel_requested_ = false;
    std::uint16_t current_job_ = 0;
    std::vector<std::shared_ptr<qvsstream_trafo>> trafos_;
    std::string job_name_text_;
    deferred_failure failure_;
    damage_watch damage_;
    bool cut_reported_ = false;
    bool in_order_of_single_reads_ = false;
    // Where the last failed read stood.
    std::optional<std::uint64_t> failed_at_;
};

} // namespace tessel
