#include "convert_options.h"

#include "command_line.h"
#include "output_formats.h"


namespace tervox_convert {

using tervox_tools::command_line;
using tervox_tools::parse_count;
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
  --format NAME         the output format (default: from OUTPUT's extension)
  --pps                 time stamps synchronised to the PPS reference
  --batch N             points handed to the writer at a time, 1 to 10000000
                        (default 10000)
  --frames A-B          only frames A to B (or A alone), counted from 0 by the
                        stream's end-of-frame indications
  --job NAME            only the job NAME of a multiplexed stream
  --split-jobs          a stream of several jobs: one file a job, OUTPUT's name
                        with a dash and the job's name before its extension
  --demux FILE          also write packets as text lines to FILE; which ones
                        --packets "NAMES" and --classes "NAMES" say (blank-separated)
  --wave FILE           also write waveform files FILE and FILE.idx
  --keep-going          read on after a failed read (a damaged stretch of the
                        stream): each failure is reported on stderr with its
                        position, and the points after it are converted; without
                        it the first failure ends the conversion
  --quiet               print nothing on success
  -h, --help            show this text
  --version             show the library's version and build

Exit status: 0 on success, 1 when the conversion fails, 2 for a bad command line.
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
    throw usage_error("cannot tell the format of \"" + output + "\" from its extension: name it " + format_extensions() +
                      ", or give --format");
}

// "A-B" or "A".
frame_range parse_frames(std::string_view option, std::string_view text)
{
    const std::size_t dash = text.find('-');
    frame_range range;
    range.first = parse_count(option, text.substr(0, dash));
    range.last = dash == std::string_view::npos ? range.first : parse_count(option, text.substr(dash + 1));
    if (range.last < range.first)
        throw usage_error(std::string(option) + " needs a first frame not above the last, got \"" + std::string(text) + "\"");
    return range;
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

} // namespace

std::string usage_text() { return usage_start + format_help() + usage_end; }

convert_options parse_convert_options(int argc, char** argv)
{
    convert_options o;
    bool format_given = false, names_given = false;
    std::size_t operands = 0;
    command_line line(argc, argv);
    while (!line.done()) {
        const std::string_view word = line.next();
        if (tervox_tools::asks_for_help(word)) {
            o.help = true;
            return o;
        } else if (word == "--version") {
            o.version = true;
            return o;
        } else if (word == "--format") {
            o.format = parse_format(word, line.value_of(word));
            format_given = true;
        } else if (word == "--pps") {
            o.sync_to_pps = true;
        } else if (word == "--batch") {
            o.batch = static_cast<std::uint32_t>(parse_count(word, line.value_of(word), 1, 10000000));
        } else if (word == "--frames") {
            o.frames = parse_frames(word, line.value_of(word));
        } else if (word == "--job") {
            o.job = std::string(line.value_of(word));
            if (o.job->empty()) throw usage_error("--job needs a job name");
        } else if (word == "--split-jobs") {
            o.split_jobs = true;
        } else if (word == "--demux") {
            o.demux_file = line.value_of(word);
            if (o.demux_file.empty()) throw usage_error("--demux needs a file name");
        } else if (word == "--packets") {
            o.packet_names = line.value_of(word);
            names_given = true;
        } else if (word == "--classes") {
            o.class_names = line.value_of(word);
            names_given = true;
        } else if (word == "--wave") {
            o.wave_file = line.value_of(word);
            if (o.wave_file.empty()) throw usage_error("--wave needs a file name");
        } else if (word == "--keep-going") {
            o.keep_going = true;
        } else if (word == "--quiet") {
            o.quiet = true;
        } else if (word.size() > 1 && word[0] == '-') {
            throw usage_error("unknown option \"" + std::string(word) + "\"");
        } else if (operands == 0) {
            o.uri = word;
            ++operands;
        } else if (operands == 1) {
            o.output = word;
            ++operands;
        } else {
            throw usage_error("more than a URI and an output file given");
        }
    }
    check_combinations(o, format_given, names_given);
    if (!format_given) o.format = format_of_output(o.output);
    return o;
}

} // namespace tervox_convert
