// tervox-serve: serves a stream file to kelm clients.

#include "command_line.h"
#include "wire/network_defaults.h"
#include "progress_line.h"
#include "system_calls.h"
#include "tool_version.h"
#include "kelm_server.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

namespace {

using namespace tervox_tools;

constexpr char usage[] = R"(usage: tervox-serve [options] STREAM_FILE

Serves the bytes of STREAM_FILE to every kelm client that connects.

  --address A           listen on address A (default 127.0.0.1)
  --port P              listen on port P (default 20001; 0 picks a free port)
  --encoding E          answer with "plain" or "chunked" encoding
                        (default: the encoding the client asks for)
  --chunk-size N        bytes per chunk (default 65536)
  --rate R              bytes per second, with an optional k, M or G
                        (default: as fast as the client reads)
  --ack-every N         an acknowledge token in every N-th chunk header
  --token-every N       a continuation token in every N-th chunk header;
                        a client that reconnects with one resumes there
  --id TEXT             the stream name in the status line
                        (default: the file name without folder and extension)
  --clients N           stop after serving N clients
  --time-limit S        stop after S seconds
faults, for testing clients:
  --status WORD         answer with the status word WORD
  --error TEXT          refuse every request with "ERROR error-text=TEXT"
  --reset-after N       reset the connection after N stream bytes
  --close-after N       close the connection after N stream bytes, without "EOF"
  --stall-after N       stop sending after N stream bytes, keep the connection
  --garbage-after N     after N stream bytes, send bytes that are neither stream
                        nor chunk headers, without end (with --encoding plain
                        and N 0: a status line, then endless data)
  --empty-chunks-after N
                        after N stream bytes, send empty chunks without end
  --fault-connections N apply the faults above to the first N connections
                        (default 1)
  --unconfirmed-resumes N
                        answer the first N resume requests with offset 0, and
                        the stream from the token's own chunk on
  --mute                read each request and answer nothing
  --slow-lines S        send the status line and each chunk header one byte at a
                        time, S seconds apart
  --ignore-acks         read nothing from a client while its stream is sent, so
                        that its acknowledgements pile up unread (use --ack-every)
  --progress            show the progress line on stderr even when it is not a
                        terminal (bytes of the stream sent to the latest client)
  --quiet               no progress line, and no closing line
  -h, --help            show this text
  --version             show the library's version and build
)";

// Turns the arguments into options, from left to right; a later option overwrites an earlier one
// of the same name. After --help it returns at once with the options half filled, so the caller
// must look at help before using them. Wrong input is reported as a usage_error.
kelm_server_options parse(int argc, char** argv, bool& help, progress_choice& progress)
{
    kelm_server_options options;
    // The struct's own default is 0, a free port; the tool starts from the fixed default instead,
    // and a free port must be asked for with --port 0.
    options.port = tessel::default_stream_port;
    command_line line(argc, argv);
    while (!line.done()) {
        const std::string_view word = line.next();
        if (word == "--help" || word == "-h") {
            help = true;
            return options;
        } else if (word == "--version") {
            // Ends the process right here, so --version needs no stream file; std::exit also
            // flushes the output.
            std::cout << version_text("tervox-serve") << "\n";
            std::exit(0);
        } else if (word == "--progress") {
            progress.forced = true;
        } else if (word == "--quiet") {
            // Only noted here: main uses it again for the closing line, and shown decides about
            // the progress line.
            progress.quiet = true;
        } else if (word == "--address") {
            options.address = line.value_of(word);
        } else if (word == "--port") {
            // The bounds are those of a 16-bit port, so the cast loses nothing.
            options.port = static_cast<std::uint16_t>(parse_count(word, line.value_of(word), 0, 65535));
        } else if (word == "--encoding") {
            options.encoding = line.value_of(word);
            if (options.encoding != "plain" && options.encoding != "chunked")
                throw usage_error("--encoding needs \"plain\" or \"chunked\", got \"" + options.encoding + "\"");
        } else if (word == "--chunk-size") {
            // The lower bound matches the server's constructor, which refuses 0. The upper one,
            // 1073741824, limits memory, since each session allocates a buffer of a whole chunk.
            options.chunk_size = static_cast<std::uint32_t>(parse_count(word, line.value_of(word), 1, 1u << 30));
        } else if (word == "--rate") {
            options.rate = parse_rate(word, line.value_of(word));
        } else if (word == "--ack-every") {
            // Starts at 1 because 0 is the options' way of saying "no tokens", which is had by
            // leaving the option out. With 1 each chunk header carries a token.
            options.acknowledge_every =
                static_cast<std::uint32_t>(parse_count(word, line.value_of(word), 1, UINT32_MAX));
        } else if (word == "--token-every") {
            options.continuation_every =
                static_cast<std::uint32_t>(parse_count(word, line.value_of(word), 1, UINT32_MAX));
        } else if (word == "--id") {
            options.id = line.value_of(word);
        } else if (word == "--clients") {
            options.max_clients = static_cast<std::uint32_t>(parse_count(word, line.value_of(word), 1, UINT32_MAX));
        } else if (word == "--time-limit") {
            // Rounded to whole milliseconds: 1.5 becomes 1500.
            options.time_limit =
                std::chrono::milliseconds(std::llround(parse_seconds(word, line.value_of(word)) * 1000));
            // 0.0004 s rounds to 0, which the server reads as no limit at all; 1 ms keeps the
            // limit in force.
            if (options.time_limit.count() == 0) options.time_limit = std::chrono::milliseconds(1);
        } else if (word == "--status") {
            // An empty word has the same effect as no option: the server then answers with the
            // word of the request.
            options.status_word = line.value_of(word);
        } else if (word == "--error") {
            options.error_text = line.value_of(word);
            // An empty error text means "do not refuse" to the server, so it would be ignored
            // without a word.
            if (options.error_text.empty()) throw usage_error("--error needs a text");
        } else if (word == "--reset-after") {
            // Of the faults with a byte count, a connection gets only the one with the smallest N.
            // N = 0 strikes right after the status line, before any stream data.
            options.reset_after = parse_count(word, line.value_of(word));
        } else if (word == "--close-after") {
            options.close_after = parse_count(word, line.value_of(word));
        } else if (word == "--stall-after") {
            options.stall_after = parse_count(word, line.value_of(word));
        } else if (word == "--garbage-after") {
            options.garbage_after = parse_count(word, line.value_of(word));
        } else if (word == "--empty-chunks-after") {
            options.empty_chunks_after = parse_count(word, line.value_of(word));
        } else if (word == "--mute") {
            options.mute = true;
        } else if (word == "--slow-lines") {
            options.slow_lines =
                std::chrono::milliseconds(std::llround(parse_seconds(word, line.value_of(word)) * 1000));
            // As with the time limit, a pause that rounds to 0 would switch the slow lines off.
            if (options.slow_lines.count() == 0) options.slow_lines = std::chrono::milliseconds(1);
        } else if (word == "--ignore-acks") {
            options.ignore_acknowledgements = true;
        } else if (word == "--unconfirmed-resumes") {
            options.unconfirmed_resumes =
                static_cast<std::uint32_t>(parse_count(word, line.value_of(word), 0, UINT32_MAX));
        } else if (word == "--fault-connections") {
            // Concerns only the faults with a byte count; --status, --error and --mute hold for
            // every connection. With 0 no connection gets such a fault.
            options.fault_connections =
                static_cast<std::uint32_t>(parse_count(word, line.value_of(word), 0, UINT32_MAX));
        } else {
            take_operand(word, options.stream_file, "more than one stream file given");
        }
    }
    // Tested after the loop, because the file name may stand before, between or after the options.
    if (options.stream_file.empty()) throw usage_error("no stream file given");
    return options;
}

} // namespace

// Exits with 0 after a normal run or --help, 2 for a wrong command line and 1 for a failure while
// setting up or serving. The two try blocks keep the last two apart, and only the first adds the
// hint about --help.
int main(int argc, char** argv)
{
    // File names on the command line are UTF-8 text on every system.
    tervox_tools::utf8_arguments arguments(argc, argv);
    argv = arguments.argv();
    kelm_server_options options;
    progress_choice progress_asked;
    try {
        bool help = false;
        options = parse(argc, argv, help, progress_asked);
        if (help) {
            std::cout << usage;
            return 0;
        }
    } catch (const usage_error& e) {
        std::cerr << "tervox-serve: " << e.what() << "\nTry 'tervox-serve --help' for the options." << std::endl;
        return 2;
    }
    try {
        // Declared before the server, so it is destroyed after it: the callback below holds a
        // reference to it.
        progress_line progress(progress_asked.shown(), "tervox-serve", progress_unit::bytes);
        // Must be set before the server is made from the options. It runs inside run, on this same
        // thread, so the progress line needs no lock. With several clients the line jumps to
        // whichever took a piece last, and a resumed stream starts at its place in the file, not
        // at 0.
        options.on_sent = [&progress](std::uint64_t position, std::uint64_t file_size) {
            progress.set_total(file_size);
            progress.update(position);
        };
        // Listens as soon as it is constructed, so the port in the next line is the real one even
        // for --port 0. That line is flushed at once, as run blocks and a script reading through a
        // pipe would otherwise wait for it.
        kelm_server server(options);
        // Scripts and tests read the port from this line.
        std::cout << "tervox-serve: listening on " << server.where() << std::endl;
        // Nothing here calls stop, so without --clients or --time-limit the server goes on until
        // the process is ended from outside.
        server.run();
        // Finished first, so that the closing line does not run into the progress line.
        progress.finish();
        if (!progress_asked.quiet)
            std::cout << "tervox-serve: served " << server.clients_served() << " client(s)" << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "tervox-serve: " << e.what() << std::endl;
        return 1;
    }
}
