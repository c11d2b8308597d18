#pragma once
// The points of a stream through the library's C interface: the point stream, or
// the job stream when one job of a multiplexed stream is wanted. Every failure of
// the library throws conversion_error with the library's message.

#include "tervox.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tervox_convert {

// One read's points; the arrays stay valid until the next read.
struct point_batch {
    const float* xyz = nullptr;  // 3 per point
    const point_attributes* attributes = nullptr;
    const std::uint64_t* times = nullptr;  // nanoseconds
    std::uint32_t count = 0;
    bool end_of_frame = false;
};

class point_source {
public:
    // Opens the point stream of uri, or with a job name the job stream of that one job.
    point_source(const std::string& uri, bool sync_to_pps, std::uint32_t batch, const std::optional<std::string>& job);
    ~point_source();
    point_source(const point_source&) = delete;
    point_source& operator=(const point_source&) = delete;

    // Side outputs of the point stream; they see the packets of the reads that follow.
    void add_demultiplexer(const std::string& file, const std::string& packet_names, const std::string& class_names);
    void add_wave(const std::string& file);

    // The next points; a batch of 0 points is the end of the stream.
    point_batch read();
    // The names of the jobs that the stream announced besides the one asked for.
    std::vector<std::string> other_job_names();
    // Closes the stream; an attached waveform writer completes its files.
    void close();

private:
    point3dstream_handle points_ = nullptr;
    qvsstream_handle jobs_ = nullptr;
    std::vector<float> xyz_;
    std::vector<point_attributes> attributes_;
    std::vector<std::uint64_t> times_;
};

// The message of the library's most recent failure.
std::string last_library_error();

} // namespace tervox_convert
