// tervox-info: what a stream holds. Reads a stream file, a kelm or a dovy stream to
// its end (a live one to Ctrl-C) and prints the instrument, the jobs and their
// scans, the packets by type, the times and bounds, and where a damaged stream
// stopped; --json prints the same as one JSON object.

#include "command_line.h"
#include "facts_output.h"
#include "interrupt_watch.h"
#include "option_table.h"
#include "progress_line.h"
#include "stream_census.h"
#include "system_calls.h"
#include "tool_messages.h"
#include "tool_version.h"

#include <exception>
#include <iostream>
#include <optional>
#include <string>

namespace {

using namespace tervox_tools;
using namespace tervox_info;

// Only the head of the help text: usage() appends the option list and the exit statuses, so the
// options themselves are described in option_table_of.
constexpr char usage_start[] = R"(usage: tervox-info [options] URI

Reads the stream URI (a file path, file:PATH, kelm://host:port/current or
dovy://address:port) to its end, or to Ctrl-C for a live stream, and prints
what it holds: the instrument's header texts, units and mirror geometry; each
job with its name and description, its frames, lines, shots and points, the
echoes per shot, the packets by type (unknown types included), the time span
and whether the times are PPS-referenced, and the bounding box of its points;
for a damaged stream, where reading stopped and why.

Options:
)";

// The defaults are those of a run without options. An empty uri stands for no operand given, which
// parse tests for.
struct options {
    std::string uri;
    bool json = false;
    bool keep_going = false;
    bool verbose = false;
    progress_choice progress;
    bool help = false;
    bool version = false;
};

// The one list of options behind both parsing and the help text. Its setters write straight into
// the fields of o, so o must outlive the table.
option_table option_table_of(options& o)
{
    // Capturing the reference parameter by reference binds to the field itself, so the setter
    // stays valid after flag has returned.
    auto flag = [](bool& into) { return [&into](std::string_view) { into = true; }; };
    return option_table({
        {"--json", nullptr, "print one JSON object (its keys are fixed) instead\nof text", flag(o.json)},
        {"--keep-going", nullptr,
         "read on after a failed read (a damaged stretch), as\nthe library allows; each failure is listed with "
         "its\nposition",
         flag(o.keep_going)},
        progress_option(o.progress),
        {"--quiet", nullptr, "no progress line", flag(o.progress.quiet)},
        verbose_option(o.verbose),
        {"-h, --help", nullptr, "show this text", flag(o.help)},
        {"--version", nullptr, "show the library's version and build", flag(o.version)},
    });
}

options parse(int argc, char** argv)
{
    options o;
    option_table_of(o).parse(
        argc, argv, [&](std::string_view word) { take_operand(word, o.uri, "more than one stream URI given"); },
        [&] { return o.help || o.version; });
    // Help and version need no stream, so `tervox-info --help` passes with an empty uri and main
    // answers it before anything is opened.
    if (!o.help && !o.version && o.uri.empty()) throw usage_error("no stream URI given");
    return o;
}

std::string usage()
{
    // Only the texts of the table are used here, but its setters need an object to refer to.
    options unused;
    return usage_start + option_table_of(unused).usage() +
           exit_status_help("the stream was read to its end (or to Ctrl-C) without a failure",
                            "it could not be opened, reading stopped at a failure (the\n"
                            "       figures up to there are printed), or the figures could not\n"
                            "       be written",
                            "read to its end, but the stream is damaged or cut short: reads\n"
                            "       failed and were read past (--keep-going), or it ends inside\n"
                            "       a packet; each failure is listed with its position",
                            "143  ended by SIGTERM; Ctrl-C (SIGINT) ends the reading instead,\n"
                            "       and the status is that of what was read");
}

stream_facts read_stream(const options& o)
{
    // Opens the connection and throws if that fails. The SIGINT handler is not yet installed then,
    // so Ctrl-C during a slow open is not turned into a stop.
    stream_census census(o.uri);
    // A total of 0 stands for an unknown size, as with a live stream.
    progress_line progress(o.progress.shown(), "tervox-info", progress_unit::bytes,
                           stream_file_size(o.uri).value_or(0));
    census_options c;
    c.keep_going = o.keep_going;
    c.on_progress = [&progress](std::uint64_t bytes) { progress.update(bytes); };
    // Must be declared after census: locals are destroyed in reverse order, so the watch joins its
    // thread, also when read throws, before the census that the thread calls stop() on is gone.
    const interrupt_watch watch([&census] { census.stop(); });
    stream_facts facts = census.read(c);
    progress.finish();
    return facts;
}

} // namespace

int main(int argc, char** argv)
{
    // File names on the command line are UTF-8 text on every system.
    tervox_tools::utf8_arguments arguments(argc, argv);
    argv = arguments.argv();
    options o;
    try {
        o = parse(argc, argv);
    } catch (const usage_error& e) {
        std::cerr << usage_error_text("tervox-info", e);
        return exit_status::usage;
    }
    if (o.help) {
        std::cout << usage();
        return 0;
    }
    if (o.version) {
        std::cout << version_text("tervox-info") << "\n";
        return 0;
    }
    stream_facts facts;
    // Failed reads of packets do not arrive here, since read records them in facts. What does,
    // such as a stream that cannot be opened, ends the run without any figures.
    try {
        facts = read_stream(o);
    } catch (const std::exception& e) {
        std::cerr << "tervox-info: " << o.uri << ": " << library_message(e.what(), o.verbose) << std::endl;
        return exit_status::failure;
    }
    // Done once before the output is chosen, so text and JSON carry the same wording.
    for (read_failure& f : facts.failures) f.message = library_message(f.message, o.verbose);
    try {
        if (o.json)
            print_json(std::cout, facts);
        else
            print_text(std::cout, facts);
        check_standard_output();
    } catch (const std::exception& e) {
        std::cerr << "tervox-info: " << o.uri << ": " << e.what() << std::endl;
        return exit_status::failure;
    }
    // A reading that stopped at a failure outranks the count. With --keep-going, three failures
    // read past give end_of_input and a count of 3, hence input_damaged; a packet cut by the end
    // of the input gives the same with a count of 1. Ctrl-C with no failure before it is a
    // success.
    if (facts.end == end_reason::failure) return exit_status::failure;
    return facts.failure_count == 0 ? exit_status::success : exit_status::input_damaged;
}
