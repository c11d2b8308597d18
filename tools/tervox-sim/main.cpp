// tervox-sim: writes a simulated laser scan as a stream file, optionally with its ground truth.

#include "command_line.h"
#include "interrupt_cleanup.h"
#include "option_table.h"
#include "progress_line.h"
#include "staged_file.h"
#include "system_calls.h"
#include "tool_version.h"
#include "simulator/scanner_simulator.h"
#include "simulator/truth_csv.h"

#include "base/utf8_path.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using namespace tervox_tools;
using namespace tervox_sim;

// The default scan, 3 x 110 x 320 = 105600 shots, is written out as text and not read from
// scanner_config, so a change of the defaults there needs one here and in the option table's help
// words. usage() appends the table's own text to this.
constexpr char usage_start[] = R"(usage: tervox-sim [options] OUTPUT_FILE

Writes the stream of a simulated laser scanner scanning a scene (by default a
room with a few objects: 3 frames of 110 lines of 320 shots, about 100000
points) to OUTPUT_FILE, which is written under a temporary name beside it and
takes its name when complete: a failure or an interrupt leaves no partial file.

)";

// What the command line asks for: config goes to the simulator, the rest steers main()'s files and
// printing. The option table's actions write straight into these fields, so an instance has to
// outlive its table.
struct options {
    scanner_config config;
    std::string output;
    std::string truth;
    // 0 stands for not given, which is unambiguous because --total-shots accepts nothing below 1.
    // Any other value replaces config.frames at the end of parse().
    std::uint64_t total_shots = 0;
    bool kxt = false;
    // --quiet sets this and progress.quiet together: this one silences the summary, the other the
    // progress line.
    bool quiet = false;
    progress_choice progress;
};

// Compares the text with each name exactly, case included, and gathers the names it passes so that
// the error can list them. For --scene cube the message reads: --scene needs one of room, spheres,
// empty, got "cube".
template <class Kind>
Kind parse_choice(std::string_view option, std::string_view text,
                  std::initializer_list<std::pair<std::string_view, Kind>> choices)
{
    std::string names;
    for (const auto& [name, kind] : choices) {
        if (text == name) return kind;
        names += names.empty() ? "" : ", ";
        names += name;
    }
    throw usage_error(std::string(option) + " needs one of " + names + ", got \"" + std::string(text) + "\"");
}

// The cast loses nothing, since the upper bound handed to parse_count is itself an unsigned.
unsigned parse_unsigned(std::string_view option, std::string_view text, unsigned minimum, unsigned maximum)
{
    return static_cast<unsigned>(parse_count(option, text, minimum, maximum));
}

// A positive number, optionally followed by k or M.
double parse_shot_rate(std::string_view option, std::string_view text)
{
    std::string number(text);
    double scale = 1;
    // Takes off one last letter, lower-case k or upper-case M: 300k becomes 300 with scale 1000
    // and gives 300000, 1.5M gives 1500000. An upper-case K stays on the number and fails the
    // check for trailing characters below.
    if (!number.empty() && (number.back() == 'k' || number.back() == 'M')) {
        scale = number.back() == 'k' ? 1e3 : 1e6;
        number.pop_back();
    }
    char* end = nullptr;
    // A lone k leaves an empty number, which skips strtod and keeps end null; the first test below
    // rejects it before end is compared.
    const double value = number.empty() ? 0.0 : std::strtod(number.c_str(), &end);
    // strtod stops at the first character it cannot use, so an end short of the text's end means
    // trailing characters, as in 300x. It also reads inf and nan, and nan would get past the value
    // <= 0 test, hence isfinite.
    if (number.empty() || end != number.c_str() + number.size() || !std::isfinite(value) || value <= 0)
        throw usage_error(std::string(option) +
                          " needs a positive number of shots per second, optionally with k or M, got \"" +
                          std::string(text) + "\"");
    return value * scale;
}

// Builds the one table that serves both parsing and the help text. Its actions keep references to
// o, help and version and write to them when an option is met, so those three must still exist
// then.
option_table option_table_of(options& o, bool& help, bool& version)
{
    scanner_config& c = o.config;
    // Makes the action of a numeric option. The target is captured by reference and the rest by
    // value, because the action runs after this call's own parameters are gone. The option's name
    // is given again for error messages and has to match the name in its table row.
    auto count = [](auto& into, const char* option, unsigned minimum, unsigned maximum) {
        return [&into, option, minimum, maximum](std::string_view v) {
            into = parse_unsigned(option, v, minimum, maximum);
        };
    };
    // Makes the action of an option without a value; passing false lets --long-headers clear
    // short_ids instead of setting it.
    auto flag = [](bool& into, bool value = true) { return [&into, value](std::string_view) { into = value; }; };
    return option_table({
        {"Scan:", nullptr, "", nullptr},
        {"--scene", "NAME", "room, spheres (open ground) or empty (default room)",
         [&](std::string_view v) {
             // The first pair is spelled out because Kind is deduced from it; the braced pairs
             // after it give the compiler nothing to deduce from.
             c.scene = parse_choice("--scene", v,
                                    {std::pair{std::string_view("room"), scene_kind::room},
                                     {"spheres", scene_kind::spheres},
                                     {"empty", scene_kind::empty}});
         }},
        {"--frames", "N", "frames (default 3)", count(c.frames, "--frames", 1, 1000000)},
        {"--lines", "N", "lines per frame (default 110)", count(c.lines_per_frame, "--lines", 1, 10000000)},
        {"--shots", "N", "shots per line (default 320)", count(c.shots_per_line, "--shots", 1, 10000000)},
        {"--total-shots", "N", "at least N shots: as many frames as that needs",
         [&](std::string_view v) { o.total_shots = parse_count("--total-shots", v, 1, 1000000000000ull); }},
        {"--rate", "R", "shots per second, optionally with k or M (default 300k)",
         [&](std::string_view v) { c.shot_rate_hz = parse_shot_rate("--rate", v); }},
        {"--facets", "N", "mirror facets, 1 to 4 (default 4)", count(c.facets, "--facets", 1, 4)},
        {"--seed", "N", "random seed (default 1)", [&](std::string_view v) { c.seed = parse_count("--seed", v); }},
        {"--counter-start", "N", "first time counter value, below 4294967295, to make it wrap",
         [&](std::string_view v) {
             // The bound is 2^32 - 2, so the cast to 32 bits loses nothing.
             c.time_counter_start = static_cast<std::uint32_t>(parse_count("--counter-start", v, 0, 4294967294u));
         }},
        {"--pps", "day|week", "PPS pulses with a reference time of day or of week",
         [&](std::string_view v) {
             c.pps = parse_choice("--pps", v,
                                  {std::pair{std::string_view("day"), pps_reference::time_of_day},
                                   {"week", pps_reference::time_of_week}});
         }},
        {"Packets:", nullptr, "", nullptr},
        {"--echo-kind", "KIND", "echo, laser_echo, laser_echo_qual or laser_echo_sw (default echo)",
         [&](std::string_view v) {
             // The names matched here and those in the help text above are separate strings; a new
             // kind has to be added to both.
             c.echoes = parse_choice("--echo-kind", v,
                                     {std::pair{std::string_view("echo"), echo_kind::echo},
                                      {"laser_echo", echo_kind::laser_echo},
                                      {"laser_echo_qual", echo_kind::laser_echo_qual},
                                      {"laser_echo_sw", echo_kind::laser_echo_sw}});
         }},
        {"--shot-kind", "KIND", "laser_shot_2angles or laser_shot_2angles_rad (default laser_shot_2angles)",
         [&](std::string_view v) {
             c.shots = parse_choice("--shot-kind", v,
                                    {std::pair{std::string_view("laser_shot_2angles"), shot_kind::laser_shot_2angles},
                                     {"laser_shot_2angles_rad", shot_kind::laser_shot_2angles_rad}});
         }},
        {"--packed", nullptr, "shots and echoes as packed key and frame packets", flag(c.packed)},
        {"--waveforms", nullptr, "waveform blocks (sbl_dg packets) for every shot", flag(c.waveforms)},
        {"--fullwave", nullptr, "full-waveform records (range_calc, wfm_dg_lp) for every shot", flag(c.fullwave)},
        {"--housekeeping", nullptr, "housekeeping packets at every frame", flag(c.housekeeping)},
        {"--all-types", nullptr, "one packet of every other catalogue type before the scan", flag(c.all_types)},
        {"--long-headers", nullptr, "no short ids: every packet with a long header", flag(c.short_ids, false)},
        {"Stream:", nullptr, "", nullptr},
        {"--format", "qvs|kxt", "qvs (default) or kxt; kxt streams hold one job in the single layout",
         [&](std::string_view v) {
             // Kind is bool here, so the match itself is the flag.
             o.kxt = parse_choice("--format", v, {std::pair{std::string_view("qvs"), false}, {"kxt", true}});
         }},
        {"--jobs", "N", "jobs in one multiplexed stream (default 1)", count(c.jobs, "--jobs", 1, 65535)},
        {"--multiplexed", nullptr, "the multiplexed layout even for one job", flag(c.multiplexed)},
        {"--chunk-size", "N", "payload bytes of a multiplexed chunk, 1 to 65535 (default 4096)",
         [&](std::string_view v) { c.chunk_size = parse_unsigned("--chunk-size", v, 1, 65535); }},
        {"Output:", nullptr, "", nullptr},
        {"--truth", "FILE", "the ground truth of every point as CSV",
         [&](std::string_view v) {
             // Path and recording go together: parse() switches record_truth off beforehand, so
             // the simulator is told to keep the truth only when there is a file to write it to.
             o.truth = v;
             c.record_truth = true;
         }},
        {"--quiet", nullptr, "print nothing on success, and no progress line",
         [&o](std::string_view) { o.quiet = o.progress.quiet = true; }},
        progress_option(o.progress),
        {"-h, --help", nullptr, "show this text", flag(help)},
        {"--version", nullptr, "show the library's version and build", flag(version)},
    });
}

// The table is built on throwaway objects just for its text. None of its actions runs here, so
// their references to these locals are never used.
std::string usage()
{
    options unused;
    bool help = false, version = false;
    return usage_start + option_table_of(unused, help, version).usage();
}

// Works in three stages: the table's actions, the checks that need more than one option, then the
// frame count from --total-shots. With help or version set it returns before the checks, so --help
// works without an output file; the caller must look at both flags before using the result.
options parse(int argc, char** argv, bool& help, bool& version)
{
    options o;
    scanner_config& c = o.config;
    c.record_truth = false;
    option_table_of(o, help, version)
        .parse(
            argc, argv, [&](std::string_view word) { take_operand(word, o.output, "more than one output file given"); },
            [&] { return help || version; });
    if (help || version) return o;
    if (o.output.empty()) throw usage_error("no output file given");
    // Checked once all words are read, so the order of --format and --jobs does not matter. --jobs
    // 1 is accepted with kxt.
    if (o.kxt && (c.jobs > 1 || c.multiplexed))
        throw usage_error("--format kxt holds a single job: no --jobs or --multiplexed");
    if (o.total_shots != 0) {
        // Widened before the multiplication: with both options at their limit of 10000000 the
        // product is 10^14, far beyond 32 bits. Neither option accepts 0, which would make the
        // division below fail.
        const std::uint64_t per_frame = std::uint64_t{c.lines_per_frame} * c.shots_per_line;
        // Rounds up to whole frames: 100000 shots at 110 x 320 = 35200 a frame give (100000 +
        // 35199) / 35200 = 3 frames, or 105600 shots. A count from --frames is overwritten.
        const std::uint64_t frames = (o.total_shots + per_frame - 1) / per_frame;
        // The same limit that --frames has; it also keeps the cast below within range.
        if (frames > 1000000)
            throw usage_error("--total-shots needs more than 1000000 frames; give more --lines or --shots");
        c.frames = static_cast<unsigned>(frames);
    }
    return o;
}

// "cannot DOING \"PATH\": REASON", with errno's text of the call that just failed.
[[noreturn]] void fail(const char* doing, const std::string& path)
{
    // Saved first, because building the strings may itself change errno.
    const int error = errno;
    std::string message = std::string("cannot ") + doing + " \"" + path + "\"";
    // Callers set errno to 0 before the call they watch, so 0 means that the system gave no reason
    // and the message ends after the path.
    if (error != 0) message += std::string(": ") + std::strerror(error);
    throw std::runtime_error(message);
}

// Clears errno before the open so that fail() cannot report a leftover from an earlier call.
// Binary mode keeps line ends as they are written on every system.
std::ofstream create_truth_file(const std::string& path)
{
    errno = 0;
    std::ofstream out(tessel::utf8_path_or_empty(path), std::ios::binary);
    if (!out) fail("create", path);
    return out;
}

// Relies on stream errors being sticky: a write that fails inside write_truth_csv leaves its mark
// on out, and close() flushes what is still buffered, so the one test after it covers both.
void write_truth(std::ofstream& out, const scanner_simulator& sim, const std::string& path)
{
    write_truth_csv(out, sim);
    errno = 0;
    out.close();
    if (!out) fail("write", path);
}

} // namespace

// Exit status 2 is for a command line or configuration that is refused before any file is made, 1
// for a failure while making the files, and 0 for success, --help and --version.
int main(int argc, char** argv)
{
    // File names on the command line are UTF-8 text on every system.
    tervox_tools::utf8_arguments arguments(argc, argv);
    argv = arguments.argv();
    options o;
    std::unique_ptr<scanner_simulator> sim;
    try {
        bool help = false, version = false;
        o = parse(argc, argv, help, version);
        if (help) {
            std::cout << usage();
            return 0;
        }
        if (version) {
            std::cout << version_text("tervox-sim") << "\n";
            return 0;
        }
        // Built inside this try so that a configuration refused with std::invalid_argument ends
        // like a wrong option, with a hint at --help and status 2.
        sim = std::make_unique<scanner_simulator>(o.config);
    } catch (const usage_error& e) {
        std::cerr << usage_error_text("tervox-sim", e);
        return 2;
    } catch (const std::invalid_argument& e) {
        std::cerr << "tervox-sim: " << e.what() << "\n(see tervox-sim --help)\n";
        return 2;
    }
    // The files take their names when complete; a failure or an interrupt removes them.
    install_interrupt_cleanup();
    // Declared outside the try so that the handler below can still ask them for their final names.
    // Each stays empty until its emplace(), and truth_file stays so for the whole run without
    // --truth.
    std::optional<staged_file> output, truth_file;
    try {
        std::ofstream truth;
        // Opened before the simulation although it is filled after it, so a path that cannot be
        // written fails at once and not at the end of a long run.
        if (!o.truth.empty()) {
            truth_file.emplace(o.truth);
            truth = create_truth_file(truth_file->temporary_path());
        }
        output.emplace(o.output);
        file_sink file(output->temporary_path());
        // The stream's length is not known before it is written: bytes without a total.
        progress_line progress(o.progress.shown(), "tervox-sim", progress_unit::bytes);
        std::uint64_t written = 0;
        callback_sink sink([&](std::string_view bytes) {
            file.write(bytes);
            written += bytes.size();
            progress.update(written);
        });
        sim->run(sink);
        // Closed before commit() gives the file its final name, so nothing more is written under
        // that name.
        file.close();
        progress.finish();
        // The truth is complete only after run(). Writing it before either commit means that a
        // failure here leaves neither file under its final name.
        if (truth_file) write_truth(truth, *sim, truth_file->temporary_path());
        output->commit();
        if (truth_file) truth_file->commit();
        if (!o.quiet) {
            std::uint64_t points = 0;
            // The truth is kept per job, so the total is a sum over all of them.
            for (unsigned j = 0; j < o.config.jobs; ++j) points += sim->truth(j).size();
            std::cout << "tervox-sim: wrote " << o.output << ": " << o.config.jobs
                      << (o.config.jobs == 1 ? " job, " : " jobs, ") << sim->shot_count() << " shots, "
                      << sim->echo_count() << " echoes";
            if (!o.truth.empty()) std::cout << ", " << points << " points in " << o.truth;
            std::cout << std::endl;
        }
        return 0;
    } catch (const std::exception& e) {
        std::string message = e.what();
        // Messages such as those of fail() carry the temporary path, which the user never typed,
        // so each file that was made gets to put its final name in. One that was never emplaced is
        // skipped.
        for (const auto* file : {&output, &truth_file})
            if (*file) message = (*file)->with_final_name(message);
        std::cerr << "tervox-sim: " << message << std::endl;
        return 1;
    }
}
