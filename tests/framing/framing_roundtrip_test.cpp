// Random packet sequences written in both framings and decoded again: whatever the
// packets, the chunking and the sizes in which the connection delivers the bytes,
// the decoders return exactly the packets written, in the order of completion.
//
// Two writers make the streams: the stream writer of the simulator (single and
// multiplexed layouts as tools and demos write them), and a small writer below that
// cuts each job's bytes into chunks of random sizes at random places and knows the
// stream offset of every byte, so that the order in which packets of different
// jobs complete is checked too.

#include "framing/decoder_kxtmarker.h"
#include "framing/decoder_qvsmarker.h"

#include "decoder_test_support.h"
#include "memory_rconnection.h"
#include "simulator/stream_writer.h"
#include "stream_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

using namespace tessel;
using namespace tervox_test;

namespace {

// Start words of every kind; data words drawn from the escape range half of the time.
std::vector<words> random_packets(std::mt19937& random, std::size_t count, std::size_t longest)
{
    std::uniform_int_distribution<std::uint32_t> start(0xFFFFFF01u, 0xFFFFFFFFu);
    std::uniform_int_distribution<std::uint32_t> any;
    std::uniform_int_distribution<std::uint32_t> marker(0xFFFFFF00u, 0xFFFFFFFFu);
    std::uniform_int_distribution<std::size_t> short_length(1, 40);
    std::uniform_int_distribution<std::size_t> long_length(1, longest);
    std::bernoulli_distribution escaped(0.5), is_long(0.03);
    std::vector<words> packets(count);
    for (auto& p : packets) {
        const std::size_t n = is_long(random) ? long_length(random) : short_length(random);
        p.push_back(start(random));
        while (p.size() < n) p.push_back(escaped(random) ? marker(random) : any(random));
    }
    return packets;
}

std::string escaped_packets(const std::vector<words>& packets)
{
    std::string bytes;
    for (const auto& p : packets) tervox_sim::append_escaped(bytes, p);
    return bytes;
}

std::shared_ptr<memory_rconnection> random_connection(std::string bytes, std::mt19937& random)
{
    static const std::uint32_t largest_pieces[] = {1, 3, 8, 100, 5000, 70000};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(largest_pieces) - 1);
    return memory_rconnection::random_pieces(std::move(bytes), largest_pieces[pick(random)], random());
}

TEST(FramingRoundTrip, KxtDeliversEveryPacketWritten)
{
    struct buffer_size {
        std::uint32_t size_words, headroom_words;
    };
    // The stream handle's buffer, and small ones that wrap and grow all the time.
    const buffer_size sizes[] = {{1024, 340}, {16, 4}, {7, 0}, {40, 30}};
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed);
        const auto packets = random_packets(random, 400, 4000);
        const auto size = sizes[seed % std::size(sizes)];
        auto connection = random_connection(single_preamble_text + escaped_packets(packets), random);
        decoder_kxtmarker decoder(connection, size.size_words, size.headroom_words, true);
        std::vector<words> decoded;
        packet_range p;
        for (decoder.get(p); !decoder.end_reported(); decoder.get(p))
            if (!p.empty()) decoded.push_back(words_of(p));
        ASSERT_EQ(decoded, packets) << "seed " << seed;
        EXPECT_EQ(connection->calls_after_end(), 0u);
    }
}

TEST(FramingRoundTrip, QvsSingleLayoutDeliversEveryPacketWritten)
{
    constexpr std::uint32_t last = 0xFFFFFF7Fu; // ends the last packet, delivered alone at the end
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed);
        auto packets = random_packets(random, 400, 4000);
        const std::string bytes = single_preamble_text + escaped_packets(packets) + word_bytes({last});
        auto connection = random_connection(bytes, random);
        decoder_qvsmarker decoder(connection);
        packets.push_back({last});
        std::vector<words> decoded;
        packet_range p;
        for (auto job = decoder.get(p); !decoder.end_reported(); job = decoder.get(p)) {
            ASSERT_EQ(job, 0);
            decoded.push_back(words_of(p));
        }
        ASSERT_EQ(decoded, packets) << "seed " << seed;
        EXPECT_EQ(decoder.position(), bytes.size());
        EXPECT_EQ(connection->calls_after_end(), 0u);
    }
}

// A multiplexed stream with what a decoder must deliver from it.
struct multiplexed_stream {
    std::string bytes;
    std::vector<std::pair<std::uint16_t, words>> packets; // in the order of completion
};

struct job_data {
    std::uint16_t chunk_id;
    std::string name;
    bool wanted;
    std::uint16_t number; // the job number the decoder gives it
    std::vector<words> packets;
    std::string bytes; // the substream: preamble, packets, a last start word
    std::vector<std::size_t> at; // stream offset of each substream byte
    std::vector<std::size_t> boundary; // substream offset of each packet's start word, then of the last one
    std::size_t sent = 0;
};

// Jobs announced in random order, their data cut into chunks of random sizes
// (empty ones included) and interleaved at random. wanted_count names the jobs to
// keep (0: all); the wanted names are given in reverse order of announcement.
multiplexed_stream write_multiplexed(std::mt19937& random, std::size_t job_count, std::size_t wanted_count,
                                     std::vector<std::string>& wanted_names)
{
    std::vector<job_data> jobs(job_count);
    std::vector<std::uint16_t> ids(60000);
    std::iota(ids.begin(), ids.end(), std::uint16_t{1});
    std::shuffle(ids.begin(), ids.end(), random);
    for (std::size_t j = 0; j < job_count; ++j) {
        auto& job = jobs[j];
        job.chunk_id = ids[j];
        job.name = "job" + std::to_string(j);
        job.wanted = wanted_count == 0 || j < wanted_count;
        job.packets = random_packets(random, 80 + random() % 80, 3000);
        job.bytes = single_preamble_text;
        for (const auto& p : job.packets) {
            job.boundary.push_back(job.bytes.size());
            tervox_sim::append_escaped(job.bytes, p);
        }
        job.boundary.push_back(job.bytes.size());
        append_word(job.bytes, 0xFFFFFF00u + job.chunk_id % 255 + 1);
        job.at.resize(job.bytes.size());
    }
    wanted_names.clear();
    for (std::size_t j = wanted_count; j-- > 0;) wanted_names.push_back(jobs[j].name);
    std::uint16_t next_number = static_cast<std::uint16_t>(wanted_count);
    for (std::size_t j = 0; j < job_count; ++j) {
        if (wanted_count == 0)
            jobs[j].number = static_cast<std::uint16_t>(j);
        else if (jobs[j].wanted)
            jobs[j].number = static_cast<std::uint16_t>(wanted_count - 1 - j);
        else
            jobs[j].number = next_number++;
    }

    multiplexed_stream stream;
    stream.bytes = multiplex_preamble_text;
    std::size_t announced = 0;
    const std::size_t largest[] = {1, 7, 64, 1500, 65535};
    std::uniform_int_distribution<std::size_t> pick_largest(0, std::size(largest) - 1);
    const std::size_t largest_chunk = largest[pick_largest(random)];
    std::size_t current = job_count; // job of the last data chunk
    for (;;) {
        std::vector<std::size_t> open;
        for (std::size_t j = 0; j < announced; ++j)
            if (jobs[j].sent < jobs[j].bytes.size()) open.push_back(j);
        if (open.empty() && announced == job_count) break;
        if (announced < job_count && (open.empty() || random() % 8 == 0)) {
            const auto& job = jobs[announced++];
            stream.bytes += chunk(job.chunk_id, job.name + ",description of " + job.name);
            continue;
        }
        auto& job = jobs[open[random() % open.size()]];
        const std::size_t n = std::min<std::size_t>(random() % (largest_chunk + 1), job.bytes.size() - job.sent);
        const std::size_t payload_at = stream.bytes.size() + 4;
        stream.bytes += chunk(job.chunk_id, std::string_view(job.bytes).substr(job.sent, n));
        for (std::size_t i = 0; i < n; ++i) job.at[job.sent + i] = payload_at + i;
        job.sent += n;
        if (n != 0 && job.wanted) current = static_cast<std::size_t>(&job - jobs.data());
    }

    // A packet completes with the last byte of the start word after it.
    std::vector<std::pair<std::size_t, std::pair<std::uint16_t, words>>> completed;
    for (const auto& job : jobs) {
        if (!job.wanted) continue;
        for (std::size_t k = 0; k < job.packets.size(); ++k)
            completed.push_back({job.at[job.boundary[k + 1] + 3], {job.number, job.packets[k]}});
    }
    std::sort(completed.begin(), completed.end());
    for (auto& c : completed) stream.packets.push_back(std::move(c.second));
    // Then the held last start words: the current substream first, then by chunk id.
    const auto last_word = [&](const job_data& job) {
        return std::pair<std::uint16_t, words>{job.number, {0xFFFFFF00u + job.chunk_id % 255 + 1}};
    };
    std::vector<const job_data*> rest;
    for (const auto& job : jobs)
        if (job.wanted && &job != &jobs[current]) rest.push_back(&job);
    std::sort(rest.begin(), rest.end(), [](auto a, auto b) { return a->chunk_id < b->chunk_id; });
    stream.packets.push_back(last_word(jobs[current]));
    for (const auto* job : rest) stream.packets.push_back(last_word(*job));
    return stream;
}

TEST(FramingRoundTrip, QvsMultiplexedLayoutDeliversEveryPacketOfTheWantedJobs)
{
    for (unsigned seed = 1; seed <= 16; ++seed) {
        std::mt19937 random(seed);
        const std::size_t job_count = 1 + seed % 5;
        const std::size_t wanted_count = seed % 3 == 0 ? 0 : std::min<std::size_t>(job_count, 1 + seed % 2);
        std::vector<std::string> names;
        const auto stream = write_multiplexed(random, job_count, wanted_count, names);
        auto connection = random_connection(stream.bytes, random);
        decoder_qvsmarker decoder(connection, static_cast<std::uint16_t>(wanted_count), names);
        std::vector<std::pair<std::uint16_t, words>> decoded;
        packet_range p;
        for (auto job = decoder.get(p); !decoder.end_reported(); job = decoder.get(p))
            decoded.push_back({job, words_of(p)});
        ASSERT_EQ(decoded.size(), stream.packets.size()) << "seed " << seed;
        for (std::size_t i = 0; i < decoded.size(); ++i)
            ASSERT_EQ(decoded[i], stream.packets[i]) << "seed " << seed << " packet " << i;
        EXPECT_EQ(decoder.position(), stream.bytes.size()) << "seed " << seed;
        EXPECT_EQ(decoder.job_names().size(), job_count) << "seed " << seed;
    }
}

// Every packet of a stream, with its job, up to the end.
std::vector<std::pair<std::uint16_t, words>> decode_all(decoder_qvsmarker& decoder)
{
    std::vector<std::pair<std::uint16_t, words>> decoded;
    packet_range p;
    for (auto job = decoder.get(p); !decoder.end_reported(); job = decoder.get(p))
        decoded.push_back({job, words_of(p)});
    return decoded;
}

TEST(FramingRoundTrip, BothDecodersReadWhatTheSingleStreamWriterWrites)
{
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 random(seed);
        auto packets = random_packets(random, 300, 3000);
        std::string bytes;
        {
            tervox_sim::string_sink sink(bytes);
            tervox_sim::single_stream stream(sink, true, 1 + random() % 5000);
            for (const auto& p : packets) stream.write_packet(p);
            stream.finish();
        }
        // The writer ends the stream with a void start word, which both deliver alone.
        packets.push_back({0xFFFFFFFEu});

        decoder_qvsmarker qvs(random_connection(bytes, random));
        std::vector<words> from_qvs;
        for (auto& [job, p] : decode_all(qvs)) {
            EXPECT_EQ(job, 0);
            from_qvs.push_back(std::move(p));
        }
        EXPECT_EQ(from_qvs, packets) << "seed " << seed;

        decoder_kxtmarker kxt(random_connection(bytes, random), 1024, 340, true);
        std::vector<words> from_kxt;
        packet_range p;
        for (kxt.get(p); !kxt.end_reported(); kxt.get(p))
            if (!p.empty()) from_kxt.push_back(words_of(p));
        EXPECT_EQ(from_kxt, packets) << "seed " << seed;
    }
}

TEST(FramingRoundTrip, TheQvsDecoderReadsWhatTheMultiplexedStreamWriterWrites)
{
    const std::size_t chunk_sizes[] = {1, 5, 100, 4096, 65535};
    for (unsigned seed = 1; seed <= 10; ++seed) {
        std::mt19937 random(seed);
        const std::size_t job_count = 1 + random() % 4;
        std::map<std::string, std::vector<words>> written;
        std::string bytes;
        {
            tervox_sim::string_sink sink(bytes);
            tervox_sim::multiplex_stream mux(sink, chunk_sizes[seed % std::size(chunk_sizes)]);
            std::vector<tervox_sim::multiplex_stream::job*> jobs;
            std::vector<std::string> names;
            for (std::size_t j = 0; j < job_count; ++j) {
                names.push_back("scan" + std::to_string(j));
                jobs.push_back(&mux.announce(static_cast<std::uint16_t>(1000 - 7 * j), names.back(), "a job"));
            }
            for (const auto& p : random_packets(random, 600, 2000)) {
                const std::size_t j = random() % job_count;
                jobs[j]->write_packet(p);
                written[names[j]].push_back(p);
                if (random() % 50 == 0) jobs[random() % job_count]->flush();
                if (random() % 70 == 0) mux.write_empty_chunk(static_cast<std::uint16_t>(random() % 1200));
            }
            mux.finish();
        }
        for (auto& [name, packets] : written) packets.push_back({0xFFFFFFFEu});

        decoder_qvsmarker decoder(random_connection(bytes, random));
        std::map<std::string, std::vector<words>> decoded;
        for (auto& [job, p] : decode_all(decoder)) decoded[decoder.job_names().at(job)].push_back(std::move(p));
        for (auto& [name, packets] : written) EXPECT_EQ(decoded[name], packets) << "seed " << seed << " " << name;
        EXPECT_EQ(decoder.position(), bytes.size()) << "seed " << seed;
    }
}

} // namespace
