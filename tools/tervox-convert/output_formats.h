#pragma once
// The output formats, one row each: what the option parser, the usage text and the
// writer factory all read. A new format is its writer's file and one row.

#include "point_writer.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tervox_convert {

struct output_format {
    const char* name; // for --format
    const char* extensions; // chosen by OUTPUT's extension (lower case, blank-separated)
    std::unique_ptr<point_writer> (*make_writer)(output_file& file, writer_layout layout);
    bool has_job_column; // whether one file can hold several jobs
    const char* help; // the usage text's lines, each after the name
    bool takes_las_settings = false; // --las-version, --scale and --crs apply
};

const std::vector<output_format>& output_formats();

// Null when no format has the name or the extension (compared without case).
const output_format* format_named(std::string_view name);
const output_format* format_of_extension(const std::string& path);

// "csv, xyz, ply, …" and ".csv, .xyz, …" for messages.
std::string format_names();
std::string format_extensions();
// The usage text's lines about the formats.
std::string format_help();

} // namespace tervox_convert
