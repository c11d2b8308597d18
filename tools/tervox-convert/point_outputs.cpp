/*
 * Sends batches of points to one output file or to one per job, making a file and its writer in
 * output_of() when first needed. The constructor settles the layout that the writers get and opens
 * the single file at once, so it exists even when no batch comes. commit() belongs after the last
 * write().
 */
#include "point_outputs.h"

#include "input_guard.h"
#include "output_formats.h"

#include "base/utf8_path.h"

#include <cctype>
#include <filesystem>

namespace tervox_convert {

using tervox_tools::refuse_input_as_output;

std::string job_file_name(const std::string& output, const std::string& job_name, std::uint16_t job)
{
    std::string name;
    // The unsigned type matters: isalnum() is undefined for negative values, which bytes above 127
    // may be as char.
    for (const unsigned char c : job_name)
        name += std::isalnum(c) || c == '_' || c == '-' || c == '.' ? static_cast<char>(c) : '_';
    // A name of dots alone, or none, would read as a folder or say nothing: the number says which job.
    if (name.find_first_not_of('.') == std::string::npos) name = "job" + std::to_string(job);
    std::filesystem::path path = tessel::utf8_path_or_empty(output);
    std::string stem = tessel::utf8_text(path.stem()), extension = tessel::utf8_text(path.extension());
    // A compound extension stays whole, so that the job's file is of OUTPUT's format.
    const std::filesystem::path inner = tessel::utf8_path_or_empty(stem);
    // For scan.copc.laz the stem is scan.copc. If the whole name gives another format than x.laz
    // does, .copc moves into the extension and job A gets scan-A.copc.laz. If both give the same,
    // the inner dot is part of the name: site.v2.ply becomes site.v2-A.ply.
    if (!inner.extension().empty() && format_of_extension(stem + extension) != format_of_extension("x" + extension)) {
        stem = tessel::utf8_text(inner.stem());
        extension = tessel::utf8_text(inner.extension()) + extension;
    }
    path.replace_filename(tessel::utf8_path_or_empty(stem + "-" + name + extension));
    return tessel::utf8_text(path);
}

point_outputs::point_outputs(const convert_options& options, bool split, bool job_column)
    : options_(options), split_(split)
{
    layout_.job_column = job_column && !split;
    layout_.las = options.las;
    layout_.progress = options.progress.shown();
    layout_.threads = options.threads;
    if (!split_) output_of(0, {});
}

point_outputs::output& point_outputs::output_of(std::uint16_t job, const std::string& job_name)
{
    // Without a split every job maps to key 0, the entry the constructor made.
    const std::uint16_t key = split_ ? job : 0;
    const auto found = outputs_.find(key);
    if (found != outputs_.end()) return found->second;
    std::string path = options_.output;
    if (split_) {
        // A split output is made for the job of a point, with the point's source.
        path = job_file_name(options_.output, job_name, job);
        // Different job names can give one path: after job 2 named a_b, job 5 named a/b would also
        // get out-a_b.ply, so it becomes out-a_b-5.ply.
        for (const auto& [other, o] : outputs_)
            if (o.file->path() == path)
                path = job_file_name(options_.output, job_name + "-" + std::to_string(job), job);
    }
    // Checked on the final path, which the job's name has changed, and before the output file is
    // opened.
    refuse_input_as_output(options_.uri, path);
    output& o = outputs_[key];
    o.file = std::make_unique<output_file>(path);
    o.writer = options_.format->make_writer(*o.file, layout_);
    return o;
}

void point_outputs::write(const point_batch& batch, std::uint64_t frame, const std::string& job_name)
{
    output_of(batch.job, job_name).writer->write(batch, frame);
}

void point_outputs::commit()
{
    // All writers finish before the first file is committed, so a failure while completing one
    // leaves none under its final name.
    for (auto& [job, o] : outputs_) o.writer->finish();
    for (auto& [job, o] : outputs_) o.file->commit();
}

std::vector<std::string> point_outputs::paths() const
{
    std::vector<std::string> paths;
    for (const auto& [job, o] : outputs_) paths.push_back(o.file->path());
    return paths;
}

} // namespace tervox_convert
