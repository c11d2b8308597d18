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
#include "tool_version.h"

#include <exception>
#include <iostream>
#include <optional>
#include <string>

namespace {

using namespace tervox_tools;
using namespace tervox_info;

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

constexpr char usage_end[] = R"(
Exit status: 0 when the stream was read to its end (or to Ctrl-C), 1 when it
could not be opened or reading failed (the figures up to the failure are
printed), 2 for a bad command line.
)";

struct options {
    // Empty means that no operand came; parse tests this to refuse a missing URI.
    std::string uri;
    bool json = false;
    bool keep_going = false;
    progress_choice progress;
    bool help = false;
    bool version = false;
};

// Builds the table that serves both parsing and the usage text, so the two cannot drift apart. Its
// handlers hold references to the fields of o, so o must outlive the table.
option_table option_table_of(options& o)
{
    // The inner lambda captures the field that into refers to, so it stays valid after flag has
    // returned.
    auto flag = [](bool& into) { return [&into](std::string_view) { into = true; }; };
    return option_table({
        {"--json", nullptr, "print one JSON object (its keys are fixed) instead\nof text", flag(o.json)},
        {"--keep-going", nullptr,
         "read on after a failed read (a damaged stretch), as\nthe library allows; each failure is listed with "
         "its\nposition",
         flag(o.keep_going)},
        progress_option(o.progress),
        {"--quiet", nullptr, "no progress line", flag(o.progress.quiet)},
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
    // Help and version need no stream: "--help" alone passes, while an empty command line throws
    // and ends with status 2.
    if (!o.help && !o.version && o.uri.empty()) throw usage_error("no stream URI given");
    return o;
}

std::string usage()
{
    // The handlers need fields to refer to, though none of them runs here.
    options unused;
    return usage_start + option_table_of(unused).usage() + usage_end;
}

stream_facts read_stream(const options& o)
{
    // The constructor opens the connection, so a stream that cannot be opened throws here, before
    // there is a progress line or any figures to print.
    stream_census census(o.uri);
    // A size of 0 is passed when none is known, as for kelm, dovy or a pipe.
    progress_line progress(o.progress.shown(), "tervox-info", progress_unit::bytes,
                           stream_file_size(o.uri).value_or(0));
    census_options c;
    c.keep_going = o.keep_going;
    c.on_progress = [&progress](std::uint64_t bytes) { progress.update(bytes); };
    // The watch needs a name to live through the read. Declared after census, it is destroyed
    // before it, so the handler's reference stays valid.
    const interrupt_watch watch([&census] { census.stop(); });
    // A failed read does not throw from here: it is recorded in the facts, so main can still print
    // the figures up to it.
    stream_facts facts = census.read(c);
    progress.finish();
    return facts;
}

} // namespace

int main(int argc, char** argv)
{
    options o;
    try {
        o = parse(argc, argv);
    } catch (const usage_error& e) {
        std::cerr << usage_error_text("tervox-info", e);
        return 2;
    }
    if (o.help) {
        std::cout << usage();
        return 0;
    }
    if (o.version) {
        std::cout << version_text("tervox-info") << "\n";
        return 0;
    }
    try {
        const stream_facts facts = read_stream(o);
        if (o.json)
            print_json(std::cout, facts);
        else
            print_text(std::cout, facts);
        std::cout.flush();
        // One recorded failure is enough for status 1, even when --keep-going went on to the end
        // of input. A read broken off by Ctrl-C is not counted, so an interrupted stream without
        // earlier failures gives 0.
        return facts.failure_count == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "tervox-info: " << o.uri << ": " << e.what() << std::endl;
        return 1;
    }
}
