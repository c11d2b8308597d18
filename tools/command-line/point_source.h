#pragma once
// The points of a stream: the point stream, or the job stream (one named job, or
// every job of a multiplexed stream), read in batches through the library's stream
// reader, which says where in a batch a frame ended. A failure of the library
// throws conversion_error (stream_error for the stream's own) with the library's message.

#include "tervox.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessel {
class stream_reader;
}

namespace tervox_tools {

// One batch of points of one job; its arrays stay valid until the next read (see
// point_source for a source that reads into several sets of arrays).
struct point_batch {
    const float* xyz = nullptr; // 3 per point
    const point_attributes* attributes = nullptr;
    const std::uint64_t* times = nullptr; // nanoseconds
    std::uint32_t count = 0;
    std::uint16_t job = 0; // 0 for the point stream and for one named job
    // The first point begins a new frame of its job: a frame end lies just before it.
    bool begins_frame = false;
};

// Which of the library's streams to read.
enum class stream_kind { points, one_job, every_job };

class point_source {
public:
    // Opens the point stream of uri, the job stream of the job named, or the job
    // stream of every job. With one set of arrays, every read reads up to `batch`
    // points into it. With several (`array_sets`), the reads fill one set of `batch`
    // points after the other, in turn: a read whose room in the set would be short
    // goes on to the next set, and next_read_starts_set() says so beforehand. A
    // batch's arrays then stay valid until the reads have gone round every set, so
    // that another thread can write the batches of one set while the next ones are
    // read into the others.
    point_source(const std::string& uri, bool sync_to_pps, std::uint32_t batch, stream_kind kind,
                 const std::string& job_name = {}, std::size_t array_sets = 1);
    ~point_source();
    point_source(const point_source&) = delete;
    point_source& operator=(const point_source&) = delete;

    // Side outputs of the point stream; they see the packets of the reads that follow.
    void add_demultiplexer(const std::string& file, const std::string& packet_names, const std::string& class_names);
    void add_wave(const std::string& file);

    // The next points; a batch of 0 points is the end of the stream.
    point_batch read();
    // Whether the next read goes on to the next set of arrays (several sets only).
    bool next_read_starts_set() const;
    // The name of a job that the job stream numbered; empty when it has none.
    std::string job_name(std::uint16_t job);
    // The names of the jobs that the stream announced besides the one asked for.
    std::vector<std::string> other_job_names();
    // Closes the stream; an attached waveform writer completes its files. A side
    // output whose file misses data (a full disk) throws conversion_error with the
    // library's message, which names the file.
    void close();

private:
    // Reads through the stream reader; a failure throws stream_error naming the stream.
    template <class Call>
    auto checked(Call&& call) const;
    point_batch slice(std::uint32_t from, std::uint32_t to, std::uint16_t job, bool begins_frame);
    // Whether the next batch of a job begins a frame: its last batch ended one.
    bool take_frame_begin(std::uint16_t job);

    std::string uri_;
    std::unique_ptr<tessel::stream_reader> reader_;
    struct arrays {
        std::vector<float> xyz;
        std::vector<point_attributes> attributes;
        std::vector<std::uint64_t> times;
    };
    std::vector<arrays> sets_;
    std::size_t set_ = 0; // the set of the last read
    std::uint32_t filled_ = 0; // points of the set handed out
    // The points of the last read after the frame end inside it, handed out next.
    std::uint32_t rest_from_ = 0, rest_to_ = 0;
    std::uint16_t rest_job_ = 0;
    // Jobs whose last batch ended with their frame's end.
    std::vector<bool> frame_ended_;
};

} // namespace tervox_tools
