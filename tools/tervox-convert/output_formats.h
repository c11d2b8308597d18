#pragma once
// The output formats, one row each, which every writer's file registers for itself
// (a format_registration at namespace scope). The option parser, the usage text,
// the job column rule, --list-formats and the writer factory all read these rows:
// a new format is its writer's file, with its row, and nothing else.

#include "point_writer.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tervox_convert {

struct output_format {
    // The format's place in every list and message: the rows are kept in this order.
    int place;
    const char* name; // for --format
    const char* extensions; // chosen by OUTPUT's extension (lower case, blank-separated; may be empty)
    std::unique_ptr<point_writer> (*make_writer)(output_file& file, writer_layout layout);
    // Where each point's job number goes in a stream of several jobs ("a column \"job\"",
    // "the point source ID"); null when one file holds one job only.
    const char* job_column;
    const char* help; // the usage text's lines, each after the name
    bool takes_las_settings = false; // --las-version, --scale and --crs apply

    bool has_job_column() const { return job_column != nullptr; }
};

// Adds its format to the table, at its place; a second row of the same name or
// place is a mistake that ends the program at its start with a message.
class format_registration {
public:
    explicit format_registration(const output_format& format);
};

// In place order.
const std::vector<output_format>& output_formats();

// Null when no format has the name or the extension (compared without case).
const output_format* format_named(std::string_view name);
const output_format* format_of_extension(const std::string& path);

// "csv, xyz, ply, …" and ".csv, .xyz, …" for messages.
std::string format_names();
std::string format_extensions();
// The usage text's lines about the formats.
std::string format_help();
// Where the job goes, for the usage text: "a column \"job\" (csv, pcd), … (las)".
std::string job_column_help();
// --list-formats: a line a format, "NAME<tab>EXTENSIONS<tab>JOBS<tab>WHERE"
// (EXTENSIONS blank-separated, possibly empty; JOBS "jobs" when one file holds
// several jobs, else "one-job"; WHERE the job_column text, empty for one-job),
// for scripts such as the batch converter.
std::string format_list();

} // namespace tervox_convert
