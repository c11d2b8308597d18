// tervox-record: keeps the bytes of a live stream (kelm, dovy) as a stream file
// that every tool reads as it would read the live stream.

#include "command_line.h"
#include "conversion_error.h"
#include "input_guard.h"
#include "option_table.h"
#include "packet_edges.h"
#include "progress_line.h"
#include "recording_file.h"
#include "staged_file.h"
#include "stop_watch.h"
#include "system_calls.h"
#include "tool_messages.h"
#include "tool_version.h"

#include "base/utf8_path.h"
#include "connection/create_rconnection.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

using namespace tervox_tools;
using namespace tervox_record;

constexpr char usage_start[] = R"(usage: tervox-record [options] URI FILE

Keeps the bytes of the stream URI (kelm://host:port/current,
dovy://address:port, or a file) in FILE, as the library's connection delivers
them: a kelm stream's bytes across its chunks and resumes, a dovy stream's
datagrams in the order they came. Every tool reads FILE as it reads the stream.
The recording ends at the stream's end, after --duration, or at Ctrl-C or
SIGTERM; an early end cuts FILE at the last whole packet, so that it ends as a
stream ends. A failure (a broken stream, a full disk) keeps what was recorded,
cut the same way, and says so. The recording grows under a temporary name
beside FILE and takes FILE's name when it ends.

Options:
)";

// The leading newline leaves a blank line between the option table and this part. The 143 is what
// main() returns for SIGTERM: 128 + 15.
constexpr char exit_statuses[] = R"(
Exit status:
  0    recorded to the stream's end, to the end of --duration, or to Ctrl-C
  1    the stream could not be opened or FILE created (no file is left), or
       the recording failed: what was recorded is kept, cut at the last
       whole packet
  2    a bad command line
  143  ended by SIGTERM; FILE is ended as for Ctrl-C
)";

// What the command line asks for. The handlers built by option_table_of() write straight into
// these fields, and an empty duration means that no deadline is set.
struct options {
    std::string uri;
    std::string file;
    std::optional<std::chrono::steady_clock::duration> duration;
    bool verbose = false;
    progress_choice progress;
    bool help = false;
    bool version = false;
};

// Each handler keeps a reference into o, so o has to outlive the table. parse() and usage() both
// use the table as a temporary beside a local options object, which keeps to that.
option_table option_table_of(options& o)
{
    auto flag = [](bool& into) { return [&into](std::string_view) { into = true; }; };
    return option_table({
        {"--duration", "S", "stop after S seconds (fractions allowed)",
         [&o](std::string_view v) {
             // The cast drops what is finer than a clock tick: on a nanosecond clock, 1.5 seconds
             // becomes 1500000000 ticks.
             o.duration = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                 std::chrono::duration<double>(parse_seconds("--duration", v)));
         }},
        progress_option(o.progress),
        {"--quiet", nullptr, "no progress line, and no closing line", flag(o.progress.quiet)},
        verbose_option(o.verbose),
        {"-h, --help", nullptr, "show this text", flag(o.help)},
        {"--version", nullptr, "show the library's version and build", flag(o.version)},
    });
}

options parse(int argc, char** argv)
{
    options o;
    option_table_of(o).parse(argc, argv, uri_and_output(o.uri, o.file), [&] { return o.help || o.version; });
    // An empty file name stands for both missing arguments, and the URI then picks the message.
    // With --help or --version neither argument is needed.
    if (!o.help && !o.version && o.file.empty())
        throw usage_error(o.uri.empty() ? "no stream URI given" : "no file given to record into");
    return o;
}

std::string usage()
{
    // The table needs an object for its handlers to refer to, even when only its text is wanted.
    options unused;
    return usage_start + option_table_of(unused).usage() + exit_statuses;
}

// The size in bytes of an input that is a file, for the progress line; 0 when the URI names no
// file or the size cannot be read. The error code has to be checked, because file_size() then
// returns the largest value of its type and not 0.
std::uint64_t input_size(const std::string& uri)
{
    const std::string path = input_file_of(uri);
    std::error_code error;
    const auto size = path.empty() ? 0 : std::filesystem::file_size(tessel::utf8_path_or_empty(path), error);
    return error ? 0 : size;
}

// How the recording ended, and what it kept.
struct recording {
    stop_reason stopped = stop_reason::none;
    std::string failure; // the stream's or the file's; empty when none
    // Bytes that the connection delivered. kept is the file's size after its ending, so the two
    // differ after a cut: 1000 bytes received and a cut at 900 with a void start word of 4 bytes
    // give 904 kept.
    std::uint64_t received = 0;
    std::uint64_t kept = 0;
    bool cut = false;
};

// cuttable: the file can be gone back over (no device or pipe).
recording record(const options& o, tessel::basic_rconnection& connection, recording_file& file, bool cuttable)
{
    recording r;
    // Sees just the bytes that reached the file, from its first one on, so that its offsets are
    // file offsets.
    packet_edges edges;
    progress_line progress(o.progress.shown(), "tervox-record", progress_unit::bytes, input_size(o.uri));
    {
        // The watch calls abort() from its own thread while this one may be blocked in readsome().
        // The inner scope joins that thread before the file is ended, so no abort() can come
        // later, when main() closes the connection.
        const stop_watch watch(o.duration, [&connection] { connection.abort(); });
        std::vector<char> buffer(1 << 16);
        try {
            for (;;) {
                const std::uint32_t n = connection.readsome(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
                // Zero bytes end the loop. Whether an aborted read returns 0 or throws, the
                // watch's reason is what tells a stop from the stream's own end.
                if (n == 0) break;
                r.received += n;
                const std::size_t written = file.write(buffer.data(), n);
                // Takes written and not n: after a short write, the bytes that did not reach the
                // file must not move the offsets.
                edges.take(buffer.data(), written);
                progress.update(r.received);
                // written() already counts the part that got through, so it is the offset at which
                // writing failed.
                if (written < n) {
                    r.failure = "\"" + o.file + "\": cannot write at byte " + std::to_string(file.written()) + ": " +
                                file.failure();
                    break;
                }
            }
        } catch (const std::exception& e) {
            // After a stop, an exception is taken as the result of abort() and not reported as a
            // failure of the stream.
            if (watch.reason() == stop_reason::none) r.failure = o.uri + ": " + library_message(e.what(), o.verbose);
        }
        r.stopped = watch.reason();
    }
    progress.finish();
    // A stream that ended by itself is kept as it came, however it ended.
    const bool early = r.stopped != stop_reason::none || !r.failure.empty();
    // A default file_ending leaves the file as it is; that is also the choice for a device or
    // pipe, which cannot be shortened.
    const file_ending ending = early && cuttable ? edges.cut() : file_ending{};
    r.cut = !ending.unchanged;
    try {
        file.end(ending);
    } catch (const std::exception& e) {
        // The first failure is the one told; trouble in ending the file is reported only when
        // nothing went wrong before it.
        if (r.failure.empty()) r.failure = e.what();
    }
    // Read after end(), which changes the count when it cuts the file, also when it throws after
    // the cut.
    r.kept = file.written();
    return r;
}

// Completes the closing line "recorded N bytes to FILE ...". main() uses it only when there was no
// failure.
std::string how_it_ended(const recording& r)
{
    switch (r.stopped) {
    case stop_reason::duration:
        return "to the end of --duration";
    case stop_reason::interrupt:
        return "to Ctrl-C";
    case stop_reason::terminate:
        return "to SIGTERM";
    case stop_reason::none:
        break;
    }
    return "to the stream's end";
}

} // namespace

// The connection is opened before the output is created, so a stream that cannot be opened leaves
// nothing behind. record() then fills and closes the file, and only after that does commit() give
// it its final name. Failures before the recording return at once; later ones are gathered in
// r.failure and told at the end, together with what was kept.
int main(int argc, char** argv)
{
    // File names on the command line are UTF-8 text on every system.
    tervox_tools::utf8_arguments arguments(argc, argv);
    argv = arguments.argv();
    options o;
    try {
        o = parse(argc, argv);
    } catch (const usage_error& e) {
        std::cerr << usage_error_text("tervox-record", e);
        return exit_status::usage;
    }
    if (o.help) {
        std::cout << usage();
        return exit_status::success;
    }
    if (o.version) {
        std::cout << version_text("tervox-record") << "\n";
        return exit_status::success;
    }

    std::unique_ptr<tessel::basic_rconnection> connection;
    try {
        refuse_input_as_output(o.uri, o.file);
        connection = tessel::create_rconnection(o.uri, std::string());
        // A conversion_error is printed as it is, while other exceptions get the URI in front to
        // say which stream failed.
        connection->open();
    } catch (const conversion_error& e) {
        std::cerr << "tervox-record: " << e.what() << std::endl;
        return exit_status::failure;
    } catch (const std::exception& e) {
        std::cerr << "tervox-record: " << o.uri << ": " << library_message(e.what(), o.verbose) << std::endl;
        return exit_status::failure;
    }
    // The recording takes FILE's name when it ends, so that a file under that name is
    // always a whole one, and an earlier file stays when nothing is recorded.
    std::optional<staged_file> staged;
    std::optional<recording_file> file;
    try {
        staged.emplace(o.file);
        file.emplace(staged->temporary_path());
    } catch (const std::exception& e) {
        // staged is empty when its own construction failed. Otherwise creating the file failed,
        // and the message would name the temporary path, so the final name is put in.
        std::cerr << "tervox-record: " << (staged ? staged->with_final_name(e.what()) : e.what()) << std::endl;
        return exit_status::failure;
    }

    recording r = record(o, *connection, *file, !staged->direct());
    try {
        connection->close();
    } catch (const std::exception&) {
        // The stream is over; a socket that fails to close loses nothing of it.
    }
    // A recording of 0 bytes is not committed. This also covers a stop within the preamble: 5
    // bytes received are cut to 0, and an earlier FILE stays.
    if (r.kept != 0) {
        try {
            staged->commit();
        } catch (const std::exception& e) {
            r.failure = e.what();
            // Without its final name the recording is not kept, and the 0 picks the "nothing was
            // recorded" message below.
            r.kept = 0;
        }
    }
    // Has to come before the reset, since staged is what knows both names.
    r.failure = staged->with_final_name(r.failure);
    staged.reset(); // an uncommitted recording goes
    const std::string cut_note = r.cut ? ", cut at the last whole packet" : "";
    if (!r.failure.empty()) {
        std::cerr << "tervox-record: " << r.failure << std::endl;
        if (r.kept == 0) {
            std::cerr << "tervox-record: nothing was recorded; \"" << o.file << "\" is left as it was" << std::endl;
        } else {
            std::cerr << "tervox-record: kept " << r.kept << " bytes in \"" << o.file << "\"" << cut_note << std::endl;
        }
        // A failure decides the exit status even when bytes were kept or SIGTERM came as well.
        return exit_status::failure;
    }
    if (!o.progress.quiet)
        std::cout << "tervox-record: recorded " << r.kept << " bytes to \"" << o.file << "\" " << how_it_ended(r)
                  << cut_note << std::endl;
    return r.stopped == stop_reason::terminate ? 128 + SIGTERM : exit_status::success;
}
