// Writes the seed inputs of every fuzz target into OUTPUT_FOLDER/<target>/: small
// simulated scans (one frame of two lines) of the packet kinds and layouts that the
// library reads, and for the network targets the same scans as kelm replies and as
// dovy datagrams, in the input forms that those targets take, scripts of breaks
// and resumes for the kelm resume target, and scripts of damage for the damaged
// recording target.
//
// usage: tervox-fuzz-seeds OUTPUT_FOLDER

#include "simulator/scanner_simulator.h"
#include "simulator/stream_encoding.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tervox_sim::scanner_config;

// Seeds stay a few KB: a longer stream is cut at a word boundary.
constexpr std::size_t largest_seed = 8192;

struct scan {
    const char* name;
    std::function<void(scanner_config&)> adjust;
};

const std::vector<scan>& scans()
{
    static const std::vector<scan> all = {
        {"plain", [](scanner_config&) {}},
        {"packed", [](scanner_config& c) { c.packed = true; }},
        {"waveforms", [](scanner_config& c) { c.waveforms = true; }},
        {"fullwave", [](scanner_config& c) { c.fullwave = true; }},
        {"housekeeping", [](scanner_config& c) { c.housekeeping = true; }},
        {"all_types", [](scanner_config& c) { c.all_types = true; }},
        {"pps", [](scanner_config& c) { c.pps = tervox_sim::pps_reference::time_of_day; }},
        {"long_headers", [](scanner_config& c) { c.short_ids = false; }},
        {"rad_shots_sw_echoes",
         [](scanner_config& c) {
             c.shots = tervox_sim::shot_kind::laser_shot_2angles_rad;
             c.echoes = tervox_sim::echo_kind::laser_echo_sw;
         }},
        {"two_jobs",
         [](scanner_config& c) {
             c.jobs = 2;
             c.chunk_size = 200;
         }},
        {"one_job_multiplexed",
         [](scanner_config& c) {
             c.multiplexed = true;
             c.chunk_size = 300;
             c.empty_chunk_every = 1;
         }},
    };
    return all;
}

std::string simulated(const scan& s)
{
    scanner_config c;
    c.frames = 1;
    c.lines_per_frame = 2;
    c.shots_per_line = 8;
    c.record_truth = false;
    s.adjust(c);
    std::string bytes = tervox_sim::simulate_to_string(c);
    if (bytes.size() > largest_seed) bytes.resize(largest_seed);
    return bytes;
}

bool multiplexed(const std::string& stream)
{
    return stream.compare(0, tervox_sim::preamble_bytes, tervox_sim::multiplex_preamble) == 0;
}

void write_seed(const fs::path& folder, const std::string& name, const std::string& bytes)
{
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + (folder / name).string());
}

// A chunked kelm reply written out in full: the target sends it as it stands.
// No chunk carries a resume token: with one, every reply that breaks off costs
// the client's fixed pause before it reconnects, and such inputs would take up
// most of the fuzzing time (the kelm tests cover resuming).
std::string chunked_reply(const std::string& stream, std::size_t chunk)
{
    std::string reply = "CURRENT encoding=chunked; id=seed\n";
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        const std::string part = stream.substr(at, chunk);
        reply += std::to_string(part.size()) + (at == 0 ? "; pong=1\n" : "\n") + part;
    }
    return reply + "EOF\n";
}

// The kelm target's input forms: byte 0 even sends the rest as it stands, odd cuts
// the body after the status line into chunks (size from bits 2 to 7, bit 1 asks
// for acknowledgements).
void write_kelm_seeds(const fs::path& folder, const std::string& name, const std::string& stream)
{
    write_seed(folder, name + "_chunked", '\0' + chunked_reply(stream, 700));
    write_seed(folder, name + "_plain", '\0' + std::string("FILE encoding=plain; id=seed\n") + stream);
    write_seed(folder, name + "_cut",
               static_cast<char>(1 | 2 | 5 << 2) + std::string("ACTUAL encoding=chunked\n") + stream);
}

// Scripts of the kelm resume target: byte 0 sizes the stream, then 4 bytes a
// connection (answer, ending and tokens, chunk size, cut), then read sizes.
void write_kelm_resume_seeds(const fs::path& folder)
{
    enum : char { confirm = 0, offset_zero = 1, other_token = 2, close_before = 3, close_inside = 4, refuse = 5 };
    enum : char { end_word = 0, reset = 1, close = 2, no_header = 3, every_chunk = 1 << 2, every_third = 3 << 2 };
    const auto connection = [](char status, char end, char chunk, char cut) {
        return std::string{status, end, chunk, cut};
    };
    const std::string whole = connection(confirm, end_word | every_chunk, 25, 0);
    const std::string stream_size(1, '?'); // 4096 bytes
    write_seed(folder, "whole", stream_size + whole + "@");
    write_seed(folder, "reset_then_resumed", stream_size + connection(confirm, reset | every_chunk, 25, 100) + whole);
    write_seed(folder, "close_then_resumed",
               stream_size + connection(confirm, close | every_third, 7, 37) + whole + "");
    write_seed(folder, "resume_not_confirmed",
               stream_size + connection(confirm, reset | every_chunk, 25, 100) +
                   connection(offset_zero, end_word | every_chunk, 25, 0) + whole);
    write_seed(folder, "resume_with_another_token",
               stream_size + connection(confirm, close | every_chunk, 25, 100) +
                   connection(other_token, end_word | every_chunk, 25, 0) + whole);
    write_seed(folder, "closed_before_and_inside_the_status",
               stream_size + connection(confirm, close | every_chunk, 25, 100) +
                   connection(close_before, end_word, 1, 0) + connection(close_inside, end_word, 1, 0) + whole);
    write_seed(folder, "resume_refused",
               stream_size + connection(confirm, reset | every_chunk, 25, 100) + connection(refuse, end_word, 1, 0));
    write_seed(folder, "never_resumed",
               stream_size + connection(confirm, reset | every_chunk, 25, 100) +
                   connection(offset_zero, end_word | every_chunk, 25, 0) +
                   connection(offset_zero, end_word | every_chunk, 25, 0) +
                   connection(offset_zero, end_word | every_chunk, 25, 0) +
                   connection(offset_zero, end_word | every_chunk, 25, 0));
    write_seed(folder, "no_tokens_closed", stream_size + connection(confirm, close, 25, 100));
    write_seed(folder, "no_tokens_reset", stream_size + connection(confirm, reset, 25, 100));
    write_seed(folder, "no_header", stream_size + connection(confirm, no_header | every_chunk, 25, 100) + whole);
}

// The dovy target's input forms: byte 0 says how many of the next bytes size the
// first datagrams (8 bytes a unit); the stream goes without its preamble.
void write_dovy_seeds(const fs::path& folder, const std::string& name, const std::string& stream)
{
    const std::string body = stream.substr(tervox_sim::preamble_bytes);
    write_seed(folder, name + "_one_datagram", std::string(1, '\0') + body);
    write_seed(folder, name + "_sized", std::string{'\3', '\2', '\10', '\31'} + body);
}

// Scripts of the damaged recording target: byte 0 picks the recording (bits 0-1), the
// times (bits 2-3) and the first read count (bits 4-7), byte 1 the number of edits;
// an edit is an offset in 1/65536 of the recording, a kind byte (lost, inserted,
// overwritten, doubled; the length above it) and the bytes inserted or written.
void write_damaged_recording_seeds(const fs::path& folder)
{
    enum : unsigned char { lost = 0, inserted = 1, overwritten = 2, doubled = 3 };
    const auto edit = [](unsigned share, unsigned char kind, unsigned length, std::string bytes = {}) {
        const unsigned offset = share * 0x10000 / 1000; // share in thousandths
        return std::string{static_cast<char>(offset & 0xFF), static_cast<char>(offset >> 8),
                           static_cast<char>(kind | length << 2)} +
               bytes;
    };
    const char* const recordings[] = {"plain", "packed", "multiplexed", "multiplexed_as_one"};
    for (unsigned r = 0; r < 4; ++r) {
        const auto script = [r](unsigned times, unsigned edits, const std::string& rest) {
            return std::string{static_cast<char>(r | times << 2 | ((5 * r + times) & 15) << 4),
                               static_cast<char>(edits)} +
                   rest;
        };
        const std::string name = recordings[r];
        write_seed(folder, name + "_undamaged", script(0, 0, ""));
        write_seed(folder, name + "_byte_lost", script(1, 1, edit(400, lost, 0)));
        write_seed(folder, name + "_3_bytes_inserted", script(2, 1, edit(550, inserted, 2, "\xFF\xFF\xFF")));
        write_seed(folder, name + "_overwritten", script(0, 1, edit(300, overwritten, 3, std::string(4, '\0'))));
        write_seed(folder, name + "_doubled", script(1, 1, edit(650, doubled, 47)));
        write_seed(folder, name + "_four_edits",
                   script(2, 4,
                          edit(200, inserted, 0, "\x01") + edit(480, lost, 1) + edit(700, doubled, 12) +
                              edit(850, overwritten, 1, "\x01\xFF")));
    }
}

void write_all(const fs::path& out)
{
    for (const scan& s : scans()) {
        const std::string stream = simulated(s);
        const bool jobs = multiplexed(stream);
        write_seed(out / "point_stream", s.name, stream);
        write_seed(out / "point_stream_paths", s.name, stream);
        write_seed(out / "attachments", s.name, stream);
        write_seed(out / "job_stream", s.name, stream);
        if (jobs) continue; // the network kinds and the full-waveform stream carry the single layout
        write_seed(out / "fullwave_stream", s.name, stream);
        write_kelm_seeds(out / "kelm_client", s.name, stream);
        write_dovy_seeds(out / "dovy_datagrams", s.name, stream);
    }
    write_seed(out / "kelm_client", "refused", std::string(1, '\0') + "ERROR error-text=no stream here\n");
    write_kelm_resume_seeds(out / "kelm_resume");
    write_damaged_recording_seeds(out / "damaged_recording");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: tervox-fuzz-seeds OUTPUT_FOLDER\n";
        return 2;
    }
    try {
        write_all(argv[1]);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "tervox-fuzz-seeds: " << e.what() << '\n';
        return 1;
    }
}
