#pragma once
// What tervox-convert is asked to do: the stream, the output file and its format,
// the frames and job to take, and the side outputs to attach.

#include "progress_line.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tervox_convert {

struct output_format;

// Frames counted from 0 by the stream's end-of-frame indications; both ends included.
struct frame_range {
    std::uint64_t first = 0;
    std::uint64_t last = UINT64_MAX;

    bool holds(std::uint64_t frame) const { return frame >= first && frame <= last; }
};

struct convert_options {
    std::string uri;
    std::string output;
    const output_format* format = nullptr;
    bool sync_to_pps = false;
    std::uint32_t batch = 10000;
    frame_range frames;
    std::optional<std::string> job;  // read this job of a multiplexed stream through the job stream
    bool split_jobs = false;         // a stream of several jobs: one file a job
    std::string demux_file;          // empty: no demultiplexer
    std::string packet_names;
    std::string class_names;
    std::string wave_file;           // empty: no waveform writer
    bool keep_going = false;         // read on after a failed read, reporting each one
    bool quiet = false;
    tervox_tools::progress_choice progress;  // --quiet turns the line off too
    bool help = false;
    bool version = false;
};

// Throws tervox_tools::usage_error for a bad command line.
convert_options parse_convert_options(int argc, char** argv);

std::string usage_text();

} // namespace tervox_convert
