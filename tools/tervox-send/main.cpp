// tervox-send: sends a stream file as dovy datagrams.

#include "command_line.h"
#include "progress_line.h"
#include "system_calls.h"
#include "tool_version.h"
#include "dovy_sender.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <set>

namespace {

using namespace tervox_tools;

// The defaults and limits in this text are written by hand and must be kept in step with
// dovy_send_options and parse.
constexpr char usage[] = R"(usage: tervox-send [options] STREAM_FILE

Sends the bytes of STREAM_FILE after its 16-byte preamble as UDP datagrams,
then an empty datagram that ends the stream.

  --to ADDRESS:PORT     destination (default 127.0.0.1:20001; IPv6 as [::1]:PORT)
  --from ADDRESS        send from local address ADDRESS (default: the system's choice)
  --size N              stream bytes per datagram, 1 to 65507 (default 1024)
  --rate R              bytes per second, with an optional k, M or G
                        (default: as fast as the socket takes them)
  --keep-preamble       send the file from its first byte
  --no-end              leave out the empty datagram at the end
  --progress            show the progress line on stderr even when it is not a
                        terminal
  --quiet               no progress line, and no closing line
  -h, --help            show this text
  --version             show the library's version and build
faults, for testing receivers (datagrams N count from 1, as the file is cut;
each option may be given more than once):
  --drop N              leave out datagram N
  --duplicate N         send datagram N twice
  --reorder N           send datagram N after datagram N+1
  --junk N              send junk (datagram N's bytes complemented) before it
  --empty N             send an empty datagram, which ends a stream, before N
  --oversize N          datagram N holds 65507 stream bytes, the most UDP takes
  --lose-from N         fall silent from datagram N on: it, the rest and the
                        empty datagram at the end are lost
  --second-sender A     a second socket on address A (a port of its own) sends
                        every datagram again
)";

// The faults that name datagrams, as their options spell them.
struct datagram_fault_option {
    std::string_view name;
    // A pointer to member, so that one loop can fill whichever set of a dovy_faults object the
    // option names.
    std::set<std::uint64_t> dovy_faults::*datagrams;
};
// A further fault that takes a datagram number needs just its set, a row here and a line in the
// usage text.
constexpr datagram_fault_option datagram_faults[] = {
    {"--drop", &dovy_faults::drop}, {"--duplicate", &dovy_faults::duplicate}, {"--reorder", &dovy_faults::reorder},
    {"--junk", &dovy_faults::junk}, {"--empty", &dovy_faults::empty},         {"--oversize", &dovy_faults::oversize},
};

// True when word is a fault option; takes its value.
bool take_fault(std::string_view word, command_line& line, dovy_faults& faults)
{
    // The value is taken from the line only after a name matches, so a word that is no fault
    // leaves the line untouched for the caller. Giving the same number twice changes nothing, as
    // the numbers go into a set.
    for (const auto& fault : datagram_faults) {
        if (word != fault.name) continue;
        (faults.*fault.datagrams).insert(parse_count(word, line.value_of(word), 1));
        return true;
    }
    // A single number, so a later option replaces an earlier one. The minimum is 1 because 0 in
    // lose_from stands for no loss.
    if (word == "--lose-from") {
        faults.lose_from = parse_count(word, line.value_of(word), 1);
        return true;
    }
    // Kept as text here; send_stream parses it and fails there if it is not an IP address.
    if (word == "--second-sender") {
        faults.second_sender = line.value_of(word);
        return true;
    }
    return false;
}

void parse_destination(std::string_view text, dovy_send_options& options)
{
    // The last colon splits off the port, so those inside an IPv6 address stay with it: [::1]:5000
    // gives [::1] and 5000. A text without a colon, or with nothing before it, is refused.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        throw usage_error("--to needs ADDRESS:PORT, got \"" + std::string(text) + "\"");
    std::string_view address = text.substr(0, colon);
    // The brackets come off because the sender parses a bare address: [::1] becomes ::1. An
    // address without them passes as it is.
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    options.to_address = address;
    // The upper bound of 65535 is what makes the narrowing cast lossless.
    options.to_port = static_cast<std::uint16_t>(parse_count("--to port", text.substr(colon + 1), 1, 65535));
}

// Takes the words from left to right, so of a repeated single-valued option the last one counts.
// Bad input surfaces as usage_error, which main turns into exit code 2.
dovy_send_options parse(int argc, char** argv, bool& help, progress_choice& progress)
{
    dovy_send_options options;
    command_line line(argc, argv);
    while (!line.done()) {
        const std::string_view word = line.next();
        if (word == "--help" || word == "-h") {
            help = true;
            // Returns at once, so help works without a stream file and the words after it are not
            // looked at.
            return options;
        } else if (word == "--version") {
            std::cout << version_text("tervox-send") << "\n";
            // Ends the program from within the parsing, so like help it needs no stream file.
            std::exit(0);
        } else if (word == "--progress") {
            progress.forced = true;
        } else if (word == "--quiet") {
            progress.quiet = true;
        } else if (word == "--to") {
            parse_destination(line.value_of(word), options);
        } else if (word == "--from") {
            options.from_address = line.value_of(word);
        } else if (word == "--size") {
            // The same limits that send_stream enforces; checked here, a bad size counts as a
            // usage error.
            options.datagram_size =
                static_cast<std::uint32_t>(parse_count(word, line.value_of(word), 1, tessel::largest_udp_payload));
        } else if (word == "--rate") {
            options.rate = parse_rate(word, line.value_of(word));
        } else if (word == "--keep-preamble") {
            options.keep_preamble = true;
        } else if (word == "--no-end") {
            // The last two steps depend on their order: a word is tried as a fault option first,
            // and only what is left over is taken as the stream file.
            options.end_datagram = false;
        } else if (!take_fault(word, line, options.faults)) {
            take_operand(word, options.stream_file, "more than one stream file given");
        }
    }
    // Can be checked only after the loop, since the file may stand before, between or after the
    // options.
    if (options.stream_file.empty()) throw usage_error("no stream file given");
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    // File names on the command line are UTF-8 text on every system.
    tervox_tools::utf8_arguments arguments(argc, argv);
    // From here on argv is the array that arguments hands out, so arguments stays in scope until
    // main ends.
    argv = arguments.argv();
    dovy_send_options options;
    progress_choice progress_asked;
    // Two try blocks keep the exit codes apart: 2 for a bad command line, 1 for a failure while
    // sending.
    try {
        bool help = false;
        options = parse(argc, argv, help, progress_asked);
        if (help) {
            std::cout << usage;
            return 0;
        }
    } catch (const usage_error& e) {
        std::cerr << "tervox-send: " << e.what() << "\nTry 'tervox-send --help' for the options." << std::endl;
        return 2;
    }
    try {
        progress_line progress(progress_asked.shown(), "tervox-send", progress_unit::bytes);
        // Holds a reference to progress, while options outlives it. The callback may therefore run
        // only inside this block, as it does during send_stream.
        options.on_sent = [&progress](std::uint64_t sent, std::uint64_t size) {
            // The size is known only once send_stream has read the file, so it arrives with each
            // call instead of being set beforehand.
            progress.set_total(size);
            progress.update(sent);
        };
        const auto sent = send_stream(options);
        // Done before the closing line is printed, so that the two do not mix on a terminal.
        progress.finish();
        // Quiet drops the closing lines only; errors still reach stderr and the exit code.
        if (progress_asked.quiet) return 0;
        // These totals cover the first socket; what a second sender repeated is reported by its
        // own line below, without counts.
        std::cout << "tervox-send: sent " << sent.bytes << " bytes in " << sent.datagrams << " datagrams to "
                  << options.to_address << ":" << options.to_port << std::endl;
        if (!sent.second_sender.empty())
            std::cout << "tervox-send: a second sender, " << sent.second_sender << ", sent them again" << std::endl;
        return 0;
    } catch (const std::exception& e) {
        // Covers the file, address and socket errors that send_stream throws. Datagrams sent
        // before the failure are not reported.
        std::cerr << "tervox-send: " << e.what() << std::endl;
        return 1;
    }
}
