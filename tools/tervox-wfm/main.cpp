// tervox-wfm: prints a waveform data file and checks its index file against it.

#include "command_line.h"
#include "option_table.h"
#include "system_calls.h"
#include "tool_messages.h"
#include "tool_version.h"
#include "wfm_reader.h"

#include "base/utf8_path.h"

#include <filesystem>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

namespace {

using namespace tervox_tools;
using namespace tervox_wfm;

// The option table's own text goes between this part and usage_end, so an option added to the
// table shows up in the help without a change here.
constexpr char usage_start[] = R"(usage: tervox-wfm [options] DATA_FILE

Prints the file header and the records of a waveform data file: times rebuilt
from their residuals (seconds), blocks decompressed into their samples. Then
checks the index file against the records: entry count, record positions and
times.

)";

// run and the handlers in main keep to these statuses, so a new return or error type has to fit
// them. A damaged index file counts as 1 too.
constexpr char usage_end[] = R"(
Exit status: 0 when the files are sound, 1 when the data file is damaged or the
index does not match it, 2 for a bad command line, a file that cannot be read or
standard output that cannot be written.
)";

// An empty data_file means that none was named. index_file is optional so that parse can tell an
// --index that was given from one that was not.
struct options {
    std::string data_file;
    std::optional<std::string> index_file;
    bool no_index = false;
    bool summary = false;
    bool help = false;
    bool version = false;
};

// The actions write into o through a captured reference, so o has to outlive the returned table.
// Parsing and the help text use the same table, which keeps the two in step.
option_table option_table_of(options& o)
{
    return option_table({
        {"--index", "FILE", "the index file (default: DATA_FILE.idx when it exists)",
         [&](std::string_view v) { o.index_file = std::string(v); }},
        {"--no-index", nullptr, "check no index", [&](std::string_view) { o.no_index = true; }},
        {"--summary", nullptr, "print the header and the counts, not the records",
         [&](std::string_view) { o.summary = true; }},
        {"-h, --help", nullptr, "show this text", [&](std::string_view) { o.help = true; }},
        {"--version", nullptr, "show the library's version and build", [&](std::string_view) { o.version = true; }},
    });
}

// The table needs an options object to bind to, but no action runs here and the object is thrown
// away.
std::string usage()
{
    options unused;
    return usage_start + option_table_of(unused).usage() + usage_end;
}

options parse(int argc, char** argv)
{
    options o;
    option_table_of(o).parse(
        argc, argv, [&](std::string_view word) { take_operand(word, o.data_file, "more than one DATA_FILE"); },
        [&] { return o.help || o.version; });
    // Help and version need no file, so they return before the checks below; otherwise --help
    // alone would fail for want of a DATA_FILE.
    if (o.help || o.version) return o;
    if (o.data_file.empty()) throw usage_error("no DATA_FILE");
    // Tested after the whole parse, so the two options are refused together in either order.
    if (o.no_index && o.index_file) throw usage_error("--index and --no-index exclude each other");
    return o;
}

std::string seconds(double t)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(12) << t;
    return text.str();
}

std::string number(double v)
{
    std::ostringstream text;
    text << std::setprecision(17) << v;
    return text.str();
}

std::string vector_text(const std::array<double, 3>& v)
{
    return number(v[0]) + " " + number(v[1]) + " " + number(v[2]);
}

void print_header(const std::string& path, const data_reader& reader)
{
    std::cout << "data file: " << path << "\n";
    // Not an error: run goes on, the first call of next returns false, and the counts come out as
    // zero.
    if (!reader.has_header()) {
        std::cout << "no header: the file holds no records\n";
        return;
    }
    const file_header& h = reader.header();
    std::cout << "header_text_1: \"" << h.header_text_1 << "\"\n"
              << "header_text_3: \"" << h.header_text_3 << "\"\n"
              << "third_text: \"" << h.third_text << "\"\n"
              << "speed_of_light: " << number(h.speed_of_light) << "\n"
              << "sample_interval: " << number(h.sample_interval) << "\n"
              << "pps_mode: " << (h.pps_mode ? 1 : 0) << "\n"
              << "num_facets: " << h.num_facets << "\n"
              << "t0: " << seconds(h.t0) << "\n"
              << "r0: " << seconds(h.r0) << "\n"
              << "laser_origin: " << vector_text(h.laser_origin) << "\n"
              << "laser_direction: " << vector_text(h.laser_direction) << "\n"
              << "origin_minus_mirror_center: " << vector_text(h.origin_minus_mirror_center) << "\n";
    for (std::size_t k = 0; k < h.facets.size(); ++k) {
        const facet_geometry& f = h.facets[k];
        std::cout << "facet " << k << ": p " << vector_text(f.p) << " r " << vector_text(f.r) << " q "
                  << vector_text(f.q) << " d " << number(f.d) << "\n";
    }
}

// With an index, the index's times come too: they are the writer's own, while the times rebuilt
// from the data file alone drift by up to a picosecond per record and step.
void print_record(std::size_t i, const record& r, const index_entry* entry)
{
    std::cout << "record " << i << " at byte " << r.position.byte << " bit " << r.position.bit << ": time "
              << seconds(r.time) << " reference_time " << seconds(r.reference_time);
    // entry is null when there is no index or when it has fewer entries than the data file has
    // records; the line then just lacks the two index times.
    if (entry)
        std::cout << " index_time " << seconds(entry->time) << " index_reference_time "
                  << seconds(entry->reference_time);
    std::cout << " line_angle " << number(r.line_angle) << " frame_angle " << number(r.frame_angle) << " pps_locked "
              << (r.pps_locked ? 1 : 0) << " facet " << r.facet << " blocks " << r.blocks.size() << "\n";
    for (std::size_t k = 0; k < r.blocks.size(); ++k) {
        const block& b = r.blocks[k];
        std::cout << "  block " << k << ": channel " << b.channel << " time " << seconds(b.time) << " offset "
                  << b.time_offset << " ps words " << b.words.size();
        // Tested first, so a block without words is reported as having no samples whatever the
        // decoder answered for it.
        if (b.words.empty()) {
            std::cout << " no samples";
        } else if (b.decoded) {
            std::cout << (b.plain ? " plain" : " compressed") << " samples " << b.samples.size() << ":";
            for (const auto s : b.samples) std::cout << ' ' << s;
        } else {
            // Words that do not decode are shown raw with four hex digits each, so 0x1f prints as
            // 001f. setw holds for one value and is set again for each word, while hex and the
            // fill character stay on the stream.
            std::cout << " not a sample block (instrument-compressed words):" << std::hex;
            for (const auto w : b.words) std::cout << ' ' << std::setw(4) << std::setfill('0') << w;
            // Without this reset, the counts and positions on the following lines would come out
            // in hexadecimal.
            std::cout << std::dec << std::setfill(' ');
        }
        std::cout << "\n";
    }
}

// Chooses by precedence: --no-index, then a named file, then the implied name. A named file is not
// looked for here, so a wrong name fails in read_index and gives status 2 instead of silently
// skipping the check.
std::optional<std::string> index_path(const options& o)
{
    if (o.no_index) return std::nullopt;
    if (o.index_file) return o.index_file;
    const std::string implied = o.data_file + ".idx";
    // This form of exists reports through the error code instead of throwing. A path whose state
    // cannot be found out counts as having no index.
    std::error_code ignored;
    if (std::filesystem::exists(tessel::utf8_path_or_empty(implied), ignored)) return implied;
    return std::nullopt;
}

// Returns the exit status. records must cover the whole data file, because compare_index compares
// the counts as well.
int report_index(const std::string& path, const index_file& index, const data_reader& reader,
                 const std::vector<record_summary>& records)
{
    const auto problems = compare_index(index, reader.header(), records);
    if (problems.empty()) {
        std::cout << "index: " << path << " entries " << index.entries.size() << ": matches the data file\n";
        return 0;
    }
    // Standard error is not held back in a buffer as standard output may be, so the flush keeps
    // the problems after the records when both go to the same place.
    std::cout.flush();
    for (const auto& p : problems) std::cerr << "tervox-wfm: index \"" << path << "\": " << p << "\n";
    return 1;
}

int run(const options& o)
{
    data_reader reader(o.data_file); // a file that cannot be opened or has no magic fails here
    const auto index_file_path = index_path(o);
    std::optional<index_file> index;
    std::string index_error;
    // Read before anything is printed: the index times go on the record lines, and an index that
    // cannot be opened ends the tool before any output.
    if (index_file_path) {
        try {
            index = read_index(*index_file_path);
        } catch (const wfm_open_error&) {
            // This type derives from wfm_read_error, so it has to be caught first. Passed on to
            // main it gives status 2; kept in index_error like a damaged index, it would give 1.
            throw;
        } catch (const wfm_read_error& e) {
            index_error = e.what(); // the data file is still worth printing
        }
    }
    print_header(o.data_file, reader);
    // Keeps just the position and residuals of each record for the index check, so the samples of
    // a long file do not pile up in memory.
    std::vector<record_summary> summaries;
    std::size_t blocks = 0;
    try {
        record r;
        while (reader.next(r)) {
            const std::size_t i = summaries.size();
            // i counts the records already summarised, so it is also the number of the matching
            // index entry. With 5 records and 3 entries, records 3 and 4 get a null entry.
            if (!o.summary) print_record(i, r, index && i < index->entries.size() ? &index->entries[i] : nullptr);
            blocks += r.blocks.size();
            summaries.push_back(summary_of(r));
        }
    } catch (const wfm_read_error& e) {
        std::cout.flush();
        // The count covers records read in full, as a summary is added only after next returns.
        // The index is not compared here, since the records not reached would show up as
        // differences.
        std::cerr << "tervox-wfm: " << e.what() << " (after " << summaries.size() << " records)\n";
        return 1;
    }
    std::cout << "records: " << summaries.size() << " blocks: " << blocks << "\n";
    // Has to come before the last return: index is empty after a failed read, and that line would
    // take it for no index at all and return 0.
    if (!index_error.empty()) {
        std::cout.flush();
        std::cerr << "tervox-wfm: " << index_error << "\n";
        return 1;
    }
    return index ? report_index(*index_file_path, *index, reader, summaries) : 0;
}

} // namespace

int main(int argc, char** argv)
{
    // File names on the command line are UTF-8 text on every system.
    tervox_tools::utf8_arguments arguments(argc, argv);
    argv = arguments.argv();
    try {
        const options o = parse(argc, argv);
        if (o.help) {
            std::cout << usage();
            return 0;
        }
        if (o.version) {
            std::cout << version_text("tervox-wfm") << "\n";
            return 0;
        }
        const int status = run(o);
        // What was printed must have arrived: a full disk fails the tool.
        check_standard_output();
        return status;
    } catch (const usage_error& e) {
        std::cerr << usage_error_text("tervox-wfm", e);
        return 2;
    } catch (const wfm_open_error& e) {
        // The order of the handlers decides the status. wfm_open_error is also a wfm_read_error,
        // whose handler returns 1, and both are std::exception, so the narrower type comes first.
        std::cerr << "tervox-wfm: " << e.what() << "\n";
        return 2;
    } catch (const wfm_read_error& e) {
        // Reached by a wrong magic or a damaged header, which the data_reader constructor throws
        // outside the try blocks of run.
        std::cout.flush();
        std::cerr << "tervox-wfm: " << e.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "tervox-wfm: " << e.what() << "\n";
        return 2;
    }
}
