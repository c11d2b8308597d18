/*
 * Turns the command line into a convert_options value and produces the usage text, both from one
 * option table. Each option's callback stores its value in convert_options, and some also leave a
 * note in the local given record. parse_convert_options() runs the table first and only then makes
 * the checks that need several options together, so the order of options on the command line does
 * not matter to them. Bad values and combinations found here are thrown as usage_error.
 */
#include "convert_options.h"

#include "command_line.h"
#include "option_table.h"
#include "output_formats.h"
#include "tool_messages.h"

#include "base/utf8_path.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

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

// After the job paragraph, which the formats' rows complete.
const char usage_end[] = R"(A stream file is looked through for its jobs before it is read; a live
stream or a pipe is always read job by job (with the job column) unless --demux
or --wave is given, which attach to the point stream of all jobs together.
OUTPUT must not be the input stream's file. An interrupt (SIGINT, SIGTERM)
removes the files not yet complete.
OUTPUT is written under a temporary name beside it and takes its name only
when the conversion has succeeded (a device or a pipe is written directly; a
symbolic link is written through).

Options:
)";

// The text in lines of at most width characters, broken at blanks.
std::string wrapped(const std::string& text, std::size_t width)
{
    std::string out, line;
    // Reading word by word drops the text's own spacing: runs of blanks and line ends become one
    // blank.
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        // The 1 is the blank before the word. With width 10, "one two" and "three" would need 7 +
        // 1 + 5 = 13, so "three" starts a new line. A word longer than the width stands uncut on
        // its own line, and the test for an empty line keeps a blank line from appearing before
        // it.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return out + line + "\n";
}

std::string job_paragraph()
{
    // Wrapped at run time because the words from job_column_help() are not in this literal, so its
    // line breaks cannot be laid out by hand.
    return wrapped("A stream of several jobs is read job by job, never mixed: each point's job number is in " +
                       job_column_help() + ", or --split-jobs writes one file a job.",
                   79);
}

// The lists are separated by blanks, so a text of blanks alone names nothing, just like an empty
// one.
bool has_name(const std::string& names) { return names.find_first_not_of(' ') != std::string::npos; }

const output_format* parse_format(std::string_view option, std::string_view text)
{
    // The caller gets a usable pointer or an exception, never null, which is why
    // check_las_options() can use the format without a test.
    if (const output_format* format = format_named(text)) return format;
    throw usage_error(std::string(option) + " needs one of " + format_names() + ", got \"" + std::string(text) + "\"");
}

const output_format* format_of_output(const std::string& output)
{
    if (const output_format* format = format_of_extension(output)) return format;
    throw usage_error("cannot tell the format of \"" + output + "\" from its extension: name it " +
                      format_extensions() + ", or give --format");
}

// The --crs value: the text, or the file of that name.
std::string crs_of(std::string_view value)
{
    // The value is tried as a file name first and taken as the WKT text itself when no regular
    // file has that name.
    std::string text(value);
    std::string source(1, '"');
    // This is how error messages name the value. A long WKT text is cut to its first 40 characters
    // and three dots; a file is named by its path instead, set below.
    source += text.size() > 40 ? text.substr(0, 40) + "..." : text;
    source += '"';
    std::error_code error;
    // A WKT text is seldom a valid path and may be too long for one. With the error code such a
    // failure yields false instead of an exception, and the value stays a text.
    if (std::filesystem::is_regular_file(tessel::utf8_path_or_empty(text), error)) {
        std::ifstream in(tessel::utf8_path_or_empty(text), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        // This catches a file that cannot be opened. An empty file sets the failure bit on bytes,
        // not on in, and so goes on to the WKT check as an empty text.
        if (!in) throw usage_error("--crs: cannot read \"" + text + "\"");
        source = "the file \"" + text + "\"";
        text = bytes.str();
    }
    if (const std::string problem = las::wkt_problem(text); !problem.empty())
        throw usage_error("--crs: " + source + " is no OGC WKT coordinate system: " + problem);
    // Blanks around it, a file's last line end among them, are no part of it.
    const std::size_t first = text.find_first_not_of(" \t\r\n"), last = text.find_last_not_of(" \t\r\n");
    // Needs at least one character that is not blank, so it relies on wkt_problem() having refused
    // a blank text. For two blanks, "ABC" and a line end, first is 2 and last is 4, which gives
    // the 3 characters of "ABC".
    return text.substr(first, last - first + 1);
}

double scale_of(std::string_view value)
{
    const double scale = tervox_tools::parse_decimal("--scale", value);
    // The number of coordinate units in a metre, rounded to a whole number. The test for a
    // positive scale comes first to avoid dividing by zero.
    const double units = scale > 0 ? std::round(1 / scale) : 0;
    // The whole number of units must give one metre again. 0.0005 gives 2000 units and 2000 *
    // 0.0005 = 1, so it passes; 0.003 gives 333 units and 0.999, so it is refused. The tolerance
    // is there because most decimal fractions have no exact binary form. Written as a negated
    // condition, the test refuses a NaN as well.
    if (!(scale > 0 && scale <= 1 && units <= 1e9 && std::abs(units * scale - 1) < 1e-9))
        throw usage_error("--scale needs metres a coordinate unit that divide a metre evenly, from 1 down to 1e-9 "
                          "(0.001, 0.0005, 0.0001), got \"" +
                          std::string(value) + "\"");
    return scale;
}

void check_combinations(const convert_options& o, bool format_given, bool names_given)
{
    if (o.uri.empty()) throw usage_error("no stream URI given");
    if (o.output.empty()) throw usage_error("no output file given");
    // Called only for its exception, so that an unknown extension is reported here;
    // parse_convert_options() calls it again to keep the result.
    if (!format_given) static_cast<void>(format_of_output(o.output));
    // Goes by whether the options were given, not by their texts, so an empty --packets without
    // --demux is refused too.
    if (names_given && o.demux_file.empty()) throw usage_error("--packets and --classes need --demux FILE");
    // One of the two lists is enough; the other may be empty or blank.
    if (!o.demux_file.empty() && !has_name(o.packet_names) && !has_name(o.class_names))
        throw usage_error("--demux needs --packets or --classes naming what to write");
    if (o.job && o.split_jobs) throw usage_error("--split-jobs and --job exclude each other");
    if (o.job && (!o.demux_file.empty() || !o.wave_file.empty()))
        throw usage_error("--demux and --wave attach to the point stream and cannot be used with --job");
}

// What the options set besides convert_options.
struct given {
    // Decides whether the format is taken from OUTPUT's extension after parsing.
    bool format = false;
    // Set by --packets and --classes, even when their value is empty.
    bool names = false;
    // When several are given, the last one stays here, and the error message names that one. It
    // points to a string literal, so nothing has to be freed.
    const char* las_option = nullptr; // an option that only LAS output takes
};

void check_las_options(const convert_options& o, const given& g)
{
    // Needs o.format to be set, by --format or from the extension. Without any LAS option there is
    // nothing to check, whatever the format.
    if (g.las_option == nullptr) return;
    if (!o.format->takes_las_settings)
        throw usage_error(std::string(g.las_option) + " is for LAS output, not " + o.format->name);
    // Tested after the whole command line is read, so --crs and --las-version 1.2 are refused
    // together in either order.
    if (o.las.minor_version == 2 && !o.las.crs_wkt.empty())
        throw usage_error("--crs needs LAS 1.4: LAS 1.2 keeps a coordinate system as GeoTIFF keys, which are not "
                          "written");
    // A format may take the LAS settings and still not version 1.2, so laz is tested by its name.
    if (o.las.minor_version == 2 && std::string_view(o.format->name) == "laz")
        throw usage_error("--las-version 1.2 is for LAS output: LAZ holds the LAS 1.4 records (record format 6)");
}

// The callbacks keep references to o and g, so both must outlive the returned table.
tervox_tools::option_table option_table_of(convert_options& o, given& g)
{
    // Makes the callback for an option that takes a file name. It refers to the string passed in,
    // a member of o, and not to this local helper, so it stays valid after the function returns.
    auto file_name = [](std::string& into, const char* option) {
        return [&into, option](std::string_view value) {
            into = value;
            // An empty name has to be refused here, because check_combinations() reads an empty
            // demux_file or wave_file as an option not given.
            if (into.empty()) throw usage_error(std::string(option) + " needs a file name");
        };
    };
    return tervox_tools::option_table({
        {"--format", "NAME", "the output format (default: from OUTPUT's extension)",
         [&](std::string_view v) {
             o.format = parse_format("--format", v);
             g.format = true;
         }},
        {"--las-version", "V",
         "LAS output: 1.4 (the default; record format 6 with\nExtra Bytes) or 1.2 (record format 1, the attributes\n"
         "appended to each record), for readers of 1.2 only",
         [&](std::string_view v) {
             if (v != "1.2" && v != "1.4")
                 throw usage_error("--las-version needs 1.2 or 1.4, got \"" + std::string(v) + "\"");
             // Only the digit after the point is kept, 2 or 4, which check_las_options() compares.
             // The test above leaves "1.4" as the only other value.
             o.las.minor_version = v == "1.2" ? 2 : 4;
             g.las_option = "--las-version";
         }},
        {"--scale", "M",
         "LAS output: metres a coordinate unit (default 0.0001,\n0.1 mm); a point beyond 2^30 units from the scanner\n"
         "fails the conversion",
         [&](std::string_view v) {
             o.las.scale = scale_of(v);
             g.las_option = "--scale";
         }},
        {"--crs", "WKT", "LAS 1.4 output: the coordinate system, an OGC WKT text\nor a file that holds one",
         [&](std::string_view v) {
             // A file is read at this point, during parsing; what is stored is the WKT text, not
             // the file's name.
             o.las.crs_wkt = crs_of(v);
             g.las_option = "--crs";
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
             // Rounded to whole milliseconds: 2.5 becomes 2500. A value such as 0.0004 would round
             // to 0 and is raised to 1, so a duration that was given never becomes zero.
             o.duration = std::chrono::milliseconds(std::max<std::int64_t>(1, std::llround(seconds * 1000)));
         }},
        {"--quiet", nullptr, "print nothing on success, and no progress line",
         [&](std::string_view) { o.quiet = o.progress.quiet = true; }},
        tervox_tools::verbose_option(o.verbose),
        tervox_tools::progress_option(o.progress),
        {"-h, --help", nullptr, "show this text", [&](std::string_view) { o.help = true; }},
        {"--version", nullptr, "show the library's version and build", [&](std::string_view) { o.version = true; }},
        {"--list-formats", nullptr,
         "print the output formats, a line each, fields separated by\ntabs: the name, the extensions, \"jobs\" when "
         "one "
         "file holds\nseveral jobs (else \"one-job\") and where the job goes",
         [&](std::string_view) { o.list_formats = true; }},
    });
}

} // namespace

std::string usage_text()
{
    // The table's callbacks need objects to refer to, even though only its text is wanted here;
    // nothing is parsed into these two.
    convert_options unused;
    given also_unused;
    // The job paragraph already ends its last line, so usage_end follows directly; its closing
    // "Options:" heads the rows that the table adds.
    return usage_start + format_help() + "\n" + job_paragraph() + usage_end +
           option_table_of(unused, also_unused).usage() +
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
                                [&] { return o.help || o.version || o.list_formats; });
    // These options need no URI or OUTPUT, which check_combinations() would refuse as missing.
    if (o.help || o.version || o.list_formats) return o;
    check_combinations(o, g.format, g.names);
    // Must stand between the two checks: the first makes sure that an output is named, and the
    // second reads the format set here.
    if (!g.format) o.format = format_of_output(o.output);
    check_las_options(o, g);
    return o;
}

} // namespace tervox_convert
