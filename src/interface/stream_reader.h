#pragma once
// The point and job streams as the project's tools read them: the reads of the
// exported functions, with where in a batch a frame ended. The exported read reports
// a frame's end with the batch in which it handled the frame's last packet, which may
// hold the next frame's first points; here the batch also says which of its points
// the ended frame holds, so that a tool reads large batches and still knows each
// point's frame.
//
// This header is all that a tool may use beneath tervox.h to read points (see
// docs/architecture.md): what it reads and every failure's message are those of
// the exported functions; it has no handles, so it has no checks of them either.

#include "interface/tervox.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessel {

class point3dstream;
class qvsstream;

struct reader_batch {
    std::uint32_t count = 0; // 0: the end of the stream
    std::uint16_t job = 0; // the job stream's job of every point; 0 for the point stream
    bool end_of_frame = false; // the exported read's end-of-frame indication
    // With end_of_frame: the points [0, frame_end_at) belong to the frame that ended,
    // those after it to the next one.
    std::uint32_t frame_end_at = 0;
};

class stream_reader {
public:
    // The point stream of uri, as tervox_point3dstream_open.
    static std::unique_ptr<stream_reader> open_points(const std::string& uri, bool sync_to_pps);
    // The job stream, as tervox_qvsstream_open: job_names empty for every job. Its
    // batches hold the points that reads of one point would give, in their order (an
    // exported read of more takes all of a job's points made before the stream goes on).
    static std::unique_ptr<stream_reader> open_jobs(const std::string& uri, bool sync_to_pps,
                                                    std::vector<std::string> job_names);
    ~stream_reader();
    stream_reader(const stream_reader&) = delete;
    stream_reader& operator=(const stream_reader&) = delete;

    // Up to want points into the arrays (null ones are skipped); throws what the
    // exported read would store as its message.
    reader_batch read(std::uint32_t want, float* xyz, point_attributes* attributes, std::uint64_t* times);

    // Side outputs of the point stream, as the exported attach functions.
    void add_demultiplexer(const std::string& file, const std::string& packet_names, const std::string& class_names);
    void add_wave(const std::string& file, bool write_index);
    // The name of a job that the job stream numbered; none for a number without one
    // or for the point stream.
    std::optional<std::string> job_name(std::uint16_t job);
    // Closes the stream; returns the message of a side output whose file misses data
    // (the point stream's close), empty when none does.
    std::string close() noexcept;

private:
    stream_reader() = default;

    std::unique_ptr<point3dstream> points_;
    std::unique_ptr<qvsstream> jobs_;
};

} // namespace tessel
