#include "converter.h"

#include "conversion_error.h"
#include "input_guard.h"
#include "job_survey.h"
#include "output_file.h"
#include "output_formats.h"
#include "point_outputs.h"
#include "point_source.h"
#include "point_writer.h"
#include "progress_line.h"
#include "staged_file.h"
#include "tool_messages.h"
#include "write_pipeline.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace tervox_convert {

using tervox_tools::announced_jobs;
using tervox_tools::can_be_read_twice;
using tervox_tools::refuse_input_as_output;
using tervox_tools::stream_error;
using tervox_tools::stream_kind;

namespace {

// Attaches a side output to its temporary file. A library message names the file
// the user gave; and a library that attaches a side output without its file, without
// saying so, is caught by the check for the file, so that no output is lost unseen.
template <class Attach>
void attach(const staged_file& file, Attach attach_to_temporary)
{
    try {
        attach_to_temporary(file.temporary_path());
    } catch (const conversion_error& e) {
        throw conversion_error(file.with_final_name(e.what()));
    }
    if (!file.created()) throw conversion_error("cannot create \"" + file.final_path() + "\"");
}

// The side outputs' files, so that a library message that names one names it as the user did.
class side_files {
public:
    void add(const staged_file& file) { files_.push_back(&file); }
    const staged_file* named_in(const std::string& message) const
    {
        for (const staged_file* file : files_)
            if (file->named_in(message)) return file;
        return nullptr;
    }
    // Closes the source; a side output's file that misses data fails the conversion.
    void close(point_source& source) const
    {
        try {
            source.close();
        } catch (const conversion_error& e) {
            const staged_file* file = named_in(e.what());
            throw conversion_error(file ? file->with_final_name(e.what()) : e.what());
        }
    }

private:
    std::vector<const staged_file*> files_;
};

std::string no_points_of_job(const convert_options& o, const std::vector<std::string>& others)
{
    std::string message = "no points of job \"" + *o.job + "\" in " + o.uri;
    for (std::size_t i = 0; i < others.size(); ++i)
        message += (i == 0 ? "; the stream's other jobs: " : ", ") + others[i];
    return message;
}

} // namespace

namespace {

// The library gives points with a PPS-referenced time (flag bit 7) only once the
// stream's pulses have set the reference.
std::uint64_t count_pps_referenced(const point_batch& batch)
{
    std::uint64_t count = 0;
    for (std::uint32_t i = 0; i < batch.count; ++i) count += (batch.attributes[i].flags & TERVOX_FLAG_PPS_TIME) != 0;
    return count;
}

// A stream whose reads keep failing without a point in between makes no progress.
constexpr int max_failures_in_a_row = 8;

// The batches of the stream, and what its failed reads mean. A failure of a side
// output's file ends the conversion. A failure that the end of the stream follows
// directly is a recording cut short, which the library reports once every point
// before the cut is out: a warning, and the points are kept. Any other failure is
// damage inside the stream: it ends the conversion, or with --keep-going it is
// reported and reading goes on, as the library allows: a damaged stretch costs its
// own points, not the rest of the recording. Both leave the input damaged.
class batch_reader {
public:
    // before_message: called before a message of the stream's damage is shown, so
    // that it comes after everything that the points before it brought.
    batch_reader(point_source& source, const convert_options& o, const side_files& files,
                 tervox_tools::progress_line& progress, std::function<void()> before_message)
        : source_(source), o_(o), files_(files), progress_(progress), before_message_(std::move(before_message))
    {}

    point_batch next()
    {
        std::optional<std::string> failure; // the failure before this read
        for (int failures_in_a_row = 0;; ++failures_in_a_row) {
            point_batch batch;
            std::optional<std::string> next_failure;
            try {
                batch = source_.read();
            } catch (const stream_error& e) {
                if (const staged_file* file = files_.named_in(e.library_message()))
                    throw conversion_error(file->with_final_name(message(e.library_message())));
                next_failure = e.library_message();
            }
            if (failure) {
                before_message_();
                if (!next_failure && batch.count == 0) {
                    warn("warning: " + o_.uri + ": cut short: " + message(*failure) +
                         "; the points before the cut are converted");
                    return batch;
                }
                if (!o_.keep_going) throw conversion_error(o_.uri + ": " + message(*failure));
                warn(o_.uri + ": damaged stream, reading on: " + message(*failure));
            }
            if (!next_failure) return batch;
            if (failures_in_a_row == max_failures_in_a_row) {
                before_message_();
                throw conversion_error(o_.uri + ": " + message(*next_failure) + " (" +
                                       std::to_string(max_failures_in_a_row + 1) +
                                       " failed reads in a row: the stream makes no progress)");
            }
            failure = next_failure;
            damaged_ = true;
        }
    }

    // A read failed and was read past (or the recording was cut short).
    bool input_damaged() const { return damaged_; }

private:
    std::string message(const std::string& library_message) const
    {
        return tervox_tools::library_message(library_message, o_.verbose);
    }
    void warn(const std::string& text)
    {
        progress_.make_room_for_message();
        std::cerr << "tervox-convert: " << text << std::endl;
    }

    point_source& source_;
    const convert_options& o_;
    const side_files& files_;
    tervox_tools::progress_line& progress_;
    std::function<void()> before_message_;
    bool damaged_ = false;
};

} // namespace

namespace {

// How the stream is read. A stream file is looked through for its jobs first: with
// several, the point stream would put them all into one point cloud, so it is read
// through the job stream. A live stream (or a pipe) can be read only once and is
// read through the job stream whenever that can serve: the jobs of a stream file
// are known beforehand, those of a live stream only as they are announced.
stream_kind kind_of_reading(const convert_options& o)
{
    if (o.job) return stream_kind::one_job;
    const bool side_outputs = !o.demux_file.empty() || !o.wave_file.empty();
    if (!can_be_read_twice(o.uri)) return side_outputs ? stream_kind::points : stream_kind::every_job;
    // A damaged file whose jobs cannot be told is read job by job, which never mixes them.
    const std::optional<std::size_t> jobs = announced_jobs(o.uri, o.keep_going);
    if (jobs && *jobs < 2) return stream_kind::points;
    const std::string several = o.uri + (jobs ? " holds several jobs" : " may hold several jobs");
    if (side_outputs) throw conversion_error(several + ", whose packets --demux and --wave would mix: give --job NAME");
    if (!o.format->has_job_column() && !o.split_jobs)
        throw conversion_error(several + ", and " + o.format->name +
                               " has no column for the job: give --split-jobs, --job NAME or another format");
    return stream_kind::every_job;
}

// How many sets of arrays the source reads into, and so how many the writing may
// hold at a time: three, one being read into, one being written and one between
// (two were slower by a sixth, four no faster), and two for a large --batch.
std::size_t sets_of_arrays(std::uint32_t batch)
{
    constexpr std::size_t bytes = std::size_t{16} << 20;
    const std::size_t batch_bytes = std::size_t{batch} * (3 * sizeof(float) + sizeof(point_attributes) + 8);
    return std::clamp<std::size_t>(bytes / batch_bytes, 2, 3);
}

} // namespace

conversion_summary convert(const convert_options& o)
{
    std::vector<std::string> named{o.output, o.demux_file};
    if (!o.wave_file.empty()) named.insert(named.end(), {o.wave_file, o.wave_file + ".idx"});
    for (const std::string& path : named)
        if (!path.empty()) refuse_input_as_output(o.uri, path);
    const stream_kind kind = kind_of_reading(o);
    // Declared before the source so that the source, closed first, has let go of
    // the side outputs' files when those are removed after a failure.
    std::optional<staged_file> demux, wave;
    side_files files;
    const std::size_t depth = sets_of_arrays(o.batch);
    point_source source(o.uri, o.sync_to_pps, o.batch, kind, o.job.value_or(""), depth);
    if (!o.demux_file.empty()) {
        demux.emplace(o.demux_file);
        attach(*demux, [&](const std::string& path) { source.add_demultiplexer(path, o.packet_names, o.class_names); });
        files.add(*demux);
    }
    if (!o.wave_file.empty()) {
        wave.emplace(o.wave_file, std::vector<std::string>{".idx"});
        attach(*wave, [&](const std::string& path) { source.add_wave(path); });
        files.add(*wave);
    }

    const bool every_job = kind == stream_kind::every_job;
    point_outputs outputs(o, every_job && o.split_jobs, every_job);
    conversion_summary summary;
    std::uint64_t delivered = 0, pps_referenced = 0;
    // The frame of each job's points, counted from 0 by its end-of-frame indications.
    std::vector<std::uint64_t> frames;
    const auto started = std::chrono::steady_clock::now();
    // The library tells no byte position, so the line counts points without a total.
    tervox_tools::progress_line progress(o.progress.shown(), "tervox-convert", tervox_tools::progress_unit::points);
    // The batches are formatted and written on a thread of their own, in their order.
    const bool split = every_job && o.split_jobs;
    write_pipeline writing(depth, [&](const write_pipeline::item& item) {
        outputs.write(item.batch, item.frame, item.job_name);
        summary.add(item.batch, item.frame);
    });
    std::vector<bool> job_named; // the jobs whose name went to the writing (one file a job)
    write_pipeline::items set; // the batches of the source's set of arrays being read into
    const auto hand_over = [&] {
        writing.hand_over(std::move(set));
        set.clear();
    };
    batch_reader reader(source, o, files, progress, [&] {
        hand_over();
        writing.catch_up();
    });
    try {
        for (;;) {
            if (source.next_read_starts_set()) {
                hand_over();
                writing.wait_for_room();
            }
            const point_batch batch = reader.next();
            if (batch.count == 0) break;
            if (o.duration && std::chrono::steady_clock::now() - started >= *o.duration) break;
            if (frames.size() <= batch.job) frames.resize(std::size_t{batch.job} + 1, 0);
            std::uint64_t& frame = frames[batch.job];
            if (batch.begins_frame) ++frame;
            delivered += batch.count;
            progress.update(delivered);
            if (o.sync_to_pps) pps_referenced += count_pps_referenced(batch);
            if (frame > o.frames.last && !every_job) break;
            if (o.frames.holds(frame)) {
                write_pipeline::item item{batch, frame, {}};
                if (split) {
                    if (job_named.size() <= batch.job) job_named.resize(std::size_t{batch.job} + 1, false);
                    if (!job_named[batch.job]) item.job_name = source.job_name(batch.job);
                    job_named[batch.job] = true;
                }
                set.push_back(std::move(item));
            }
        }
        hand_over();
        writing.finish();
    } catch (...) {
        // A failure of the writing of the batches before comes first.
        hand_over();
        writing.catch_up();
        throw;
    }
    progress.finish();
    if (o.job && delivered == 0) throw conversion_error(no_points_of_job(o, source.other_job_names()));
    if (every_job) summary.set_jobs(frames.size());
    if (o.sync_to_pps && pps_referenced == 0)
        std::cerr << "tervox-convert: warning: " << o.uri
                  << ": no point has a PPS-referenced time (the stream holds no PPS pulses, or too few), so --pps gave "
                     "no points; without --pps the points have the scanner's own times"
                  << std::endl;

    files.close(source);
    if (demux) demux->commit();
    if (wave) wave->commit();
    outputs.commit();
    summary.set_outputs(outputs.paths());
    if (reader.input_damaged()) summary.set_input_damaged();
    return summary;
}

} // namespace tervox_convert
