#pragma once
// What tervox-convert is asked to do: the stream, the output file and its format,
// the frames and job to take, and the side outputs to attach.

#include "las_layout.h"
#include "progress_line.h"
#include "stream_selection.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tervox_convert {

struct output_format;

using tervox_tools::frame_range;

struct convert_options {
    std::string uri;
    std::string output;
    const output_format* format = nullptr;
    bool sync_to_pps = false;
    std::uint32_t batch = 10000;
    unsigned threads = 0; // compressing writers: threads at a time (0: the machine's cores)
    frame_range frames;
    std::optional<std::string> job; // read this job of a multiplexed stream through the job stream
    bool split_jobs = false; // a stream of several jobs: one file a job
    std::string demux_file; // empty: no demultiplexer
    std::string packet_names;
    std::string class_names;
    std::string wave_file; // empty: no waveform writer
    bool keep_going = false; // read on after a failed read, reporting each one
    // Ends the reading after this long, keeping what was read: a live stream has no end of its own.
    std::optional<std::chrono::milliseconds> duration;
    las::settings las; // --las-version, --scale, --crs
    bool quiet = false;
    bool verbose = false; // the library's messages whole
    tervox_tools::progress_choice progress; // --quiet turns the line off too
    bool help = false;
    bool version = false;
    bool list_formats = false; // --list-formats: print the formats and stop
};

// Throws tervox_tools::usage_error for a bad command line.
convert_options parse_convert_options(int argc, char** argv);

std::string usage_text();

} // namespace tervox_convert
