// tervox-view: shows a stream's points in the browser, live or from a recording,
// on a page that the tool serves itself.

#include "command_line.h"
#include "stream_reader.h"
#include "system_calls.h"
#include "tool_version.h"
#include "view_server.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <thread>

namespace {

using namespace tervox_tools;
using namespace tervox_view;

// The usage text repeats this number and the default budget as plain text; keep them in step.
constexpr std::uint16_t default_port = 20080;

constexpr char usage[] = R"(usage: tervox-view [options] URI

Shows the points of the stream at URI in a browser: a recording (a file, played
at the pace of its points' times) or a live stream (kelm://..., dovy://...).
Prints the address of the page to open.

  --port P              serve on port P (default 20080; 0 picks a free port)
  --bind A              listen on address A (default 127.0.0.1, this machine
                        only); any other address shows the stream to everyone
                        who reaches it
  --budget N            points a frame at most (default 1000000); larger frames
                        are thinned out evenly
  --fast                play a recording as fast as it reads
  --clients N           viewers at once (default 4); the next one is refused
                        with "503 Service Unavailable"
  --jobs                every job of a multiplexed stream, each point with its
                        job (the page colours by job); the frames shown end
                        with those of the first job read
  --sync-to-pps         point times referenced to the PPS pulses
  --exit-at-end         stop once the stream has ended and the last viewer has
                        closed the page
  --quiet               print nothing but the address and failures
  -h, --help            show this text
  --version             show the library's version and build
)";

// The server part is filled in two steps: parse() sets what has an option of its own there, and
// main() adds the source name, recording, budget and quiet before the server is built.
struct view_options {
    std::string uri;
    server_options server;
    bool fast = false;
    bool sync_to_pps = false;
    bool jobs = false;
    bool quiet = false;
    std::uint32_t budget = 1000000;
};

// Goes through the words one by one, each option fetching its own value from line. --help and
// --version print and end the process on the spot, so words after them are not looked at and no
// URI is needed.
view_options parse(int argc, char** argv)
{
    view_options o;
    o.server.port = default_port;
    command_line line(argc, argv);
    while (!line.done()) {
        const std::string_view word = line.next();
        if (asks_for_help(word)) {
            std::cout << usage;
            std::exit(0);
        } else if (word == "--version") {
            std::cout << version_text("tervox-view") << "\n";
            std::exit(0);
        } else if (word == "--port") {
            // The range of 0 to 65535 is what makes the 16-bit cast lossless.
            o.server.port = static_cast<std::uint16_t>(parse_count(word, line.value_of(word), 0, 65535));
        } else if (word == "--bind") {
            o.server.bind = std::string(line.value_of(word));
        } else if (word == "--budget") {
            o.budget = static_cast<std::uint32_t>(parse_count(word, line.value_of(word), 1, 50000000));
        } else if (word == "--clients") {
            o.server.clients = static_cast<unsigned>(parse_count(word, line.value_of(word), 1, 64));
        } else if (word == "--fast") {
            o.fast = true;
        } else if (word == "--jobs") {
            o.jobs = true;
        } else if (word == "--sync-to-pps") {
            o.sync_to_pps = true;
        } else if (word == "--exit-at-end") {
            o.server.exit_at_end = true;
        } else if (word == "--quiet") {
            o.quiet = true;
        } else {
            // Whatever matches no branch above ends here, so a new option needs its branch before
            // this one.
            take_operand(word, o.uri, "one URI only");
        }
    }
    if (o.uri.empty()) throw usage_error("a stream URI is needed");
    return o;
}

} // namespace

// Ends with 2 for a refused command line, 1 when the source failed or an exception came, and 0
// otherwise. The server is built before the reader, which keeps a reference to it as its sink; the
// reader is therefore destroyed first and its thread joined while the server still exists.
int main(int argc, char** argv)
{
    // File names on the command line are UTF-8 text on every system.
    tervox_tools::utf8_arguments arguments(argc, argv);
    argv = arguments.argv();
    view_options o;
    try {
        o = parse(argc, argv);
    } catch (const usage_error& e) {
        std::cerr << usage_error_text("tervox-view", e);
        return 2;
    }
    try {
        reader_options r;
        r.uri = o.uri;
        r.recording = !is_live_uri(o.uri);
        r.fast = o.fast;
        r.budget = o.budget;
        r.sync_to_pps = o.sync_to_pps;
        r.jobs = o.jobs;
        // The reader sleeps and looks at its controls once a batch, so this sets how fine playback
        // is: at 300000 points a second 16384 points last about 55 ms, the reader's default of
        // 65536 about 218 ms.
        r.batch = 16384;
        o.server.source_name = o.uri;
        o.server.recording = r.recording;
        o.server.budget = o.budget;
        o.server.quiet = o.quiet;
        view_server server(o.server);
        stream_reader reader(r, server);
        // Linked before reader.start(), after which frames may arrive on the reader's thread at
        // any moment.
        server.attach(reader);
        // An IPv6 address holds colons itself, so a URL needs it in brackets to tell the port
        // apart: ::1 is shown as [::1].
        const std::string shown =
            o.server.bind.find(':') != std::string::npos ? "[" + o.server.bind + "]" : o.server.bind;
        // Goes to the error stream and does not depend on --quiet.
        if (o.server.bind != "127.0.0.1" && o.server.bind != "localhost" && o.server.bind != "::1")
            std::cerr << "tervox-view: warning: listening on " << o.server.bind
                      << ": everyone who reaches this address can see the stream\n";
        // Asks the server for the port, since with --port 0 the option's value is not the one in
        // use. std::endl flushes, so a program reading the output through a pipe gets the address
        // before the server runs.
        std::cout << "tervox-view: open http://" << shown << ":" << server.port() << "/" << std::endl;
        reader.start();
        server.run();
        // stop() joins the reader's thread, so the status and counters read after it no longer
        // change through new frames. The read it cancels is not recorded as a failure, so ending
        // the server does not by itself lead to status 1.
        reader.stop();
        const source_status s = reader.status();
        if (!o.quiet) {
            const server_counters c = server.counters();
            std::cout << "tervox-view: " << c.frames_in << " frames read, " << c.frames_sent << " sent, " << c.dropped
                      << " dropped" << std::endl;
        }
        if (s.state == source_state::failed) {
            // Only the message is left out when the server has already printed it; the exit status
            // is 1 either way.
            if (!server.failure_printed())
                std::cerr << "tervox-view: " << o.uri << ": failed: " << s.message << std::endl;
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
}
