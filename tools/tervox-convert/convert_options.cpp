#include "convert_options.h"

#include "command_line.h"
#include "option_table.h"
#include "output_formats.h"
#include "tool_messages.h"

#include <algorithm>
#include <cmath>

namespace tervox_convert {

using tervox_tools::parse_count;
using tervox_tools::parse_seconds;
using tervox_tools::usage_error;

namespace {

const char usage_start[] = R"(usage: tervox-convert [options] URI OUTPUT

Reads all points of a stream (a file path, file:PATH, kelm://host:port/current
or dovy://address:port) and writes them to OUTPUT as a point-cloud file in one
of these formats, chosen by OUTPUT's extension or --format:
)";

const char usage_end[] = R"(
A stream of several jobs is read job by job, never mixed: each point's job
number is in a last column "job" (csv, ply), or --split-jobs writes one file a
job. A stream file is looked through for its jobs before it is read; a live
stream or a pipe is always read job by job (with the job column) unless --demux
or --wave is given, which attach to the point stream of all jobs together.
OUTPUT must not be the input stream's file. An interrupt (SIGINT, SIGTERM)
removes the files not yet complete.
OUTPUT is written under a temporary name beside it and takes its name only
when the conversion has succeeded (a device or a pipe is written directly; a
symbolic link is written through).

Options:
)";

bool has_name(const std::string& names) { return names.find_first_not_of(' ') != std::string::npos; }

const output_format* parse_format(std::string_view option, std::string_view text)
{
    if (const output_format* format = format_named(text)) return format;
    throw usage_error(std::string(option) + " needs one of " + format_names() + ", got \"" + std::string(text) + "\"");
}

const output_format* format_of_output(const std::string& output)
{
    if (const output_format* format = format_of_extension(output)) return format;
    throw usage_error("cannot tell the format of \"" + output + "\" from its extension: name it " +
                      format_extensions() + ", or give --format");
}

void check_combinations(const convert_options& o, bool format_given, bool names_given)
{
    if (o.uri.empty()) throw usage_error("no stream URI given");
    if (o.output.empty()) throw usage_error("no output file given");
    if (!format_given) static_cast<void>(format_of_output(o.output));
    if (names_given && o.demux_file.empty()) throw usage_error("--packets and --classes need --demux FILE");
    if (!o.demux_file.empty() && !has_name(o.packet_names) && !has_name(o.class_names))
        throw usage_error("--demux needs --packets or --classes naming what to write");
    if (o.job && o.split_jobs) throw usage_error("--split-jobs and --job exclude each other");
    if (o.job && (!o.demux_file.empty() || !o.wave_file.empty()))
        throw usage_error("--demux and --wave attach to the point stream and cannot be used with --job");
}

// What the options set besides convert_options.
struct given {
    bool format = false;
    bool names = false;
};

tervox_tools::option_table option_table_of(convert_options& o, given& g)
{
    auto file_name = [](std::string& into, const char* option) {
        return [&into, option](std::string_view value) {
            into = value;
            if (into.empty()) throw usage_error(std::string(option) + " needs a file name");
        };
    };
    return tervox_tools::option_table({
        {"--format", "NAME", "the output format (default: from OUTPUT's extension)",
         [&](std::string_view v) {
             o.format = parse_format("--format", v);
             g.format = true;
         }},
        {"--pps", nullptr, "time stamps synchronised to the PPS reference",
         [&](std::string_view) { o.sync_to_pps = true; }},
        {"--batch", "N", "points handed to the writer at a time, 1 to 10000000\n(default 10000)",
         [&](std::string_view v) { o.batch = static_cast<std::uint32_t>(parse_count("--batch", v, 1, 10000000)); }},
        {"--threads", "N",
         "LAZ: chunks compressed side by side, 1 to 256 (default: the\nmachine's cores); the file is the same for any "
         "N",
         [&](std::string_view v) { o.threads = static_cast<unsigned>(parse_count("--threads", v, 1, 256)); }},
        tervox_tools::frames_option(o.frames),
        tervox_tools::job_option(o.job),
        {"--split-jobs", nullptr,
         "a stream of several jobs: one file a job, OUTPUT's name\nwith a dash and the job's name before its "
         "extension\n(a job without points gets none)",
         [&](std::string_view) { o.split_jobs = true; }},
        {"--demux", "FILE",
         "also write packets as text lines to FILE; which ones\n--packets \"NAMES\" and --classes \"NAMES\" say "
         "(blank-separated)",
         file_name(o.demux_file, "--demux")},
        {"--packets", "NAMES", "packet types for --demux",
         [&](std::string_view v) {
             o.packet_names = v;
             g.names = true;
         }},
        {"--classes", "NAMES", "packet classes for --demux",
         [&](std::string_view v) {
             o.class_names = v;
             g.names = true;
         }},
        {"--wave", "FILE", "also write waveform files FILE and FILE.idx", file_name(o.wave_file, "--wave")},
        {"--keep-going", nullptr,
         "read on after a failed read (a damaged stretch of the\nstream): each failure is reported on stderr with its\n"
         "position, and the points after it are converted (exit\nstatus 3); without it the first failure ends the\n"
         "conversion, unless it is the cut at the end of a\nrecording",
         [&](std::string_view) { o.keep_going = true; }},
        {"--duration", "S",
         "read for S seconds (a decimal number) and keep the points\nread by then: a recording of that length from a "
         "live\nstream; the reading ends as the first points after them come",
         [&](std::string_view v) {
             const double seconds = parse_seconds("--duration", v);
             o.duration = std::chrono::milliseconds(std::max<std::int64_t>(1, std::llround(seconds * 1000)));
         }},
        {"--quiet", nullptr, "print nothing on success, and no progress line",
         [&](std::string_view) { o.quiet = o.progress.quiet = true; }},
        tervox_tools::verbose_option(o.verbose),
        tervox_tools::progress_option(o.progress),
        {"-h, --help", nullptr, "show this text", [&](std::string_view) { o.help = true; }},
        {"--version", nullptr, "show the library's version and build", [&](std::string_view) { o.version = true; }},
    });
}

} // namespace

std::string usage_text()
{
    convert_options unused;
    given also_unused;
    return usage_start + format_help() + usage_end + option_table_of(unused, also_unused).usage() +
           tervox_tools::exit_status_help("converted",
                                          "the conversion failed (no file is left under an output's name;\n"
                                          "       an earlier file there is kept)",
                                          "converted, but the input was damaged or cut short: reads\n"
                                          "       failed and were read past (--keep-going), or the recording\n"
                                          "       ends inside a packet; the points around them are converted",
                                          "130  interrupted (SIGINT; 143 for SIGTERM): the files not yet\n"
                                          "       complete are removed");
}

convert_options parse_convert_options(int argc, char** argv)
{
    convert_options o;
    given g;
    option_table_of(o, g).parse(argc, argv, tervox_tools::uri_and_output(o.uri, o.output),
                                [&] { return o.help || o.version; });
    if (o.help || o.version) return o;
    check_combinations(o, g.format, g.names);
    if (!g.format) o.format = format_of_output(o.output);
    return o;
}

} // namespace tervox_convert
