#include "hostile_streams.h"

#include "wire/stream_words.h"
#include "packets/catalogue.h"
#include "simulator/scanner_simulator.h"
#include "simulator/stream_writer.h"

#include <cstdint>
#include <random>
#include <vector>

namespace tervox_bench {

namespace {

using tervox_sim::packet_builder;
using tervox_sim::word;

constexpr std::uint32_t newest_version = 0xFFFF;
// Eight times the longest packet that a framing delivers: the reader must give it up.
constexpr std::size_t endless_packet_words = 8 * std::size_t{tessel::max_packet_words};

// The same streams on every run.
std::mt19937 random_source() { return std::mt19937(20260119); }

// Random data words below the escape word (so none needs escaping).
std::vector<word> plain_words(std::size_t n, std::mt19937& random)
{
    std::vector<word> words(n);
    for (word& w : words) w = static_cast<word>(random() % tessel::escape_word);
    return words;
}

packet_builder units_packet()
{
    packet_builder p("units");
    p.set("range_unit", 0.001f)
        .set("line_circle_count", 30000u)
        .set("frame_circle_count", 100000u)
        .set("time_unit", 1e-7f);
    return p;
}

packet_builder shot_packet(std::uint32_t n)
{
    packet_builder p("laser_shot_2angles");
    p.set("systime", 100 * n).set("line_angle", (37 * n) % 30000).set("frame_angle", n % 100000);
    return p;
}

packet_builder echo_packet(std::mt19937& random)
{
    packet_builder p("echo");
    p.set("range", static_cast<std::int32_t>(1000 + random() % 100000)).set("amplitude", random() % 4000);
    return p;
}

// Ids that the catalogue does not know under any version.
std::vector<std::uint32_t> unknown_ids(std::size_t n)
{
    std::vector<std::uint32_t> ids;
    for (std::uint32_t id = 20000; ids.size() < n; ++id)
        if (tessel::type_index_of(id, newest_version) == 0) ids.push_back(id);
    return ids;
}

// Writes packets from `next` into a single-layout stream until it holds `bytes`.
template <typename Writer>
std::string single_layout(std::size_t bytes, Writer next)
{
    std::string out;
    tervox_sim::string_sink sink(out);
    tervox_sim::single_stream stream(sink);
    while (stream.bytes_taken() < bytes) next(stream);
    stream.finish();
    return out;
}

} // namespace

std::string ordinary_recording(std::size_t bytes)
{
    tervox_sim::scanner_config config;
    config.record_truth = false;
    config.frames = 1;
    // The default scan takes some 30 bytes a shot.
    config.lines_per_frame = static_cast<unsigned>(bytes / 30 / config.shots_per_line) + 1;
    return tervox_sim::simulate_to_string(config);
}

std::string high_version_packets(std::size_t bytes)
{
    auto random = random_source();
    const std::vector<std::uint32_t> unknown = unknown_ids(16);
    const std::uint32_t echo_id = tessel::id_version_of("echo").id;
    const std::uint32_t units_id = tessel::id_version_of("units").id;
    std::uint32_t shots = 0;
    return single_layout(bytes, [&](tervox_sim::single_stream& stream) {
        stream.write(units_packet().set_id_version({units_id, newest_version}));
        for (int k = 0; k < 100; ++k) {
            stream.write(shot_packet(shots++));
            stream.write(echo_packet(random).set_id_version({echo_id, newest_version}));
            const std::vector<word> body = plain_words(1 + random() % 8, random);
            stream.write(tessel::id_version{unknown[random() % unknown.size()], newest_version}, body);
            stream.write(tessel::id_version{}, body, tervox_sim::header_kind::void_header);
        }
    });
}

std::string short_id_headers(std::size_t bytes)
{
    auto random = random_source();
    constexpr std::size_t defined_ids = 255;
    // The start words that name short ids; the two above them are the void and long kinds.
    constexpr unsigned start_word_ids = 253;
    // Type indices 1 to 130: every catalogue type, "unknown" (0) left out.
    constexpr unsigned catalogue_types = tessel::type_count - 1;
    unsigned first_type = 0;
    return single_layout(bytes, [&](tervox_sim::single_stream& stream) {
        // Each header packet assigns the short ids to other types than the one before.
        packet_builder header("header");
        header.resize_sequence(defined_ids);
        for (std::size_t i = 0; i < defined_ids; ++i) {
            const tessel::id_version iv = tessel::catalogue_entry(1 + (first_type + i) % catalogue_types);
            header.set_element(i, "id", iv.id).set_element(i, "version", iv.version);
        }
        first_type = (first_type + 7) % catalogue_types;
        stream.write(header);
        for (int k = 0; k < 100; ++k) {
            const auto short_id = static_cast<std::uint8_t>(1 + random() % start_word_ids);
            stream.write_short(short_id, plain_words(2 + random() % 12, random));
        }
    });
}

std::string endless_packets(std::size_t bytes)
{
    auto random = random_source();
    const std::vector<word> endless_body = plain_words(endless_packet_words, random);
    std::uint32_t shots = 0;
    return single_layout(bytes, [&](tervox_sim::single_stream& stream) {
        // Ordinary packets first: the stream opens (which takes its first packet) before the damage.
        stream.write(units_packet());
        for (int k = 0; k < 100; ++k) {
            stream.write(shot_packet(shots++));
            stream.write(echo_packet(random));
        }
        stream.write(echo_packet(random).raw_body(endless_body));
    });
}

std::string start_like_words(std::size_t bytes)
{
    auto random = random_source();
    constexpr std::uint32_t start_like_values = 0x100; // escape word to long start word
    return single_layout(bytes, [&](tervox_sim::single_stream& stream) {
        // Each word as it stands: a one-word packet is written without escaping.
        const word w = tessel::escape_word + random() % start_like_values;
        stream.write_packet(std::span<const word>(&w, 1));
    });
}

std::string tiny_chunks_many_jobs(std::size_t bytes)
{
    auto random = random_source();
    constexpr std::size_t chunk_bytes = 12;
    constexpr std::size_t packets_between_announcements = 40;
    std::string out;
    tervox_sim::string_sink sink(out);
    tervox_sim::multiplex_stream mux(sink, chunk_bytes);
    std::vector<tervox_sim::multiplex_stream::job*> jobs;
    std::uint32_t shots = 0;
    while (out.size() < bytes) {
        const std::string name = "job_" + std::to_string(jobs.size());
        jobs.push_back(&mux.announce(name, "scan " + name));
        jobs.back()->write(units_packet());
        // The packets go to the jobs in turn, so their chunks interleave.
        for (std::size_t k = 0; k < packets_between_announcements; ++k) {
            auto& job = *jobs[random() % jobs.size()];
            job.write(shot_packet(shots++));
            job.write(echo_packet(random));
        }
        mux.flush();
    }
    mux.finish();
    return out;
}

} // namespace tervox_bench
