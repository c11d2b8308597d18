#pragma once
// Where a conversion's points go: one output file (with a job column when the
// stream has several jobs), or with --split-jobs one file a job, named after the
// job and made when its first point comes. Every file takes its name only at
// commit(); without it, none is left behind.

#include "convert_options.h"
#include "output_file.h"
#include "point_source.h"
#include "point_writer.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tervox_convert {

class point_outputs {
public:
    // split: one file a job; job_column: the single file holds every job's points.
    point_outputs(const convert_options& options, bool split, bool job_column);

    // job_name: the name of the batch's job, needed for the first batch of a job
    // split off (its file is named after it).
    void write(const point_batch& batch, std::uint64_t frame, const std::string& job_name);
    // Completes and renames every file.
    void commit();
    // The files written, in order of their jobs.
    std::vector<std::string> paths() const;

private:
    struct output {
        std::unique_ptr<output_file> file;
        std::unique_ptr<point_writer> writer;
    };
    // job_name names the job of a file split off; none is needed for the one file.
    output& output_of(std::uint16_t job, const std::string& job_name);

    const convert_options& options_;
    bool split_;
    writer_layout layout_;
    std::map<std::uint16_t, output> outputs_;
};

// The file of one job beside OUTPUT: its stem, a dash and the job's name (letters,
// digits, '.', '_' and '-' kept, anything else made '_', so that a name cannot lead
// elsewhere), then OUTPUT's extension.
std::string job_file_name(const std::string& output, const std::string& job_name, std::uint16_t job);

} // namespace tervox_convert
