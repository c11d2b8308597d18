// Where a recording that stops early ends: the recorded bytes, followed in pieces of
// every size, are cut so that the qvs decoder reads every whole packet of every job,
// in the order it had them, and finds no packet cut short by the end of the file.

#include "framing/decoder_qvsmarker.h"
#include "framing/memory_rconnection.h"
#include "packet_edges.h"
#include "wire/stream_preamble.h"
#include "wire/stream_words.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using tervox_record::packet_edges;

namespace {

constexpr std::uint32_t S1 = 0xFFFFFF01, S2 = 0xFFFFFF02, ESC = 0xFFFFFF00, VOID = 0xFFFFFFFE;

std::string preamble(const tessel::preamble_bytes& p) { return std::string(p.begin(), p.end()); }
const std::string single = preamble(tessel::single_preamble);
const std::string multiplex = preamble(tessel::multiplex_preamble);

std::string words(std::initializer_list<std::uint32_t> list)
{
    std::string bytes;
    for (const std::uint32_t w : list) bytes.append(reinterpret_cast<const char*>(&w), 4);
    return bytes;
}

std::string chunk(std::uint16_t id, const std::string& payload)
{
    const auto length = static_cast<std::uint16_t>(payload.size());
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &length, 2);
    std::memcpy(bytes.data() + 2, &id, 2);
    return bytes + payload;
}

// What the decoder makes of a file: each packet as "job:words", and whether the end cut one short.
struct decoded {
    std::vector<std::string> packets;
    bool cut = false;
};

decoded decode(const std::string& bytes)
{
    decoded d;
    tessel::decoder_qvsmarker decoder(std::make_shared<tervox_test::memory_rconnection>(bytes));
    for (;;) {
        tessel::packet_range packet;
        const std::uint16_t job = decoder.get(packet);
        if (packet.empty()) break;
        std::string text = std::to_string(job) + ":";
        for (const std::uint32_t w : packet) text += std::to_string(w) + " ";
        d.packets.push_back(text);
    }
    d.cut = decoder.cut_at_end().has_value();
    return d;
}

// The ending of the bytes followed in pieces of `piece` bytes (0: all at once), applied to them.
std::string ended(const std::string& recorded, std::size_t piece)
{
    packet_edges edges;
    const std::size_t step = piece == 0 ? recorded.size() : piece;
    for (std::size_t at = 0; at < recorded.size(); at += step)
        edges.take(recorded.data() + at, std::min(step, recorded.size() - at));
    EXPECT_EQ(edges.size(), recorded.size());
    return edges.cut().applied_to(recorded);
}

struct edge_case {
    const char* name;
    std::string recorded;
    std::string expected; // the file once ended
};

std::vector<edge_case> single_cases()
{
    const std::string packets = words({S1, 7, 8, S2, 9});
    return {
        {"cut before the last start word", single + packets, single + words({S1, 7, 8, VOID})},
        {"a word begun at the end goes with its packet", single + packets + "\x01\x02",
         single + words({S1, 7, 8, VOID})},
        {"the stream's own end stays", single + packets + words({VOID}), single + packets + words({VOID})},
        // 0xFFFF0000 0x0000FFFF holds a start word's bytes off the grid; the escape
        // word's complemented word is data.
        {"only start words on the grid count", single + words({S1, 0xFFFF0000, 0x0000FFFF, ESC, 0xFE, S2, 5}),
         single + words({S1, 0xFFFF0000, 0x0000FFFF, ESC, 0xFE, VOID})},
        {"a first start word opens a packet, which goes", single + words({1, S1, 2}), single + words({1})},
        {"words before any start word belong to no packet", single + words({1, 2}) + "\x03", single},
        {"no whole preamble: nothing", single.substr(0, 9), ""},
        {"an unknown preamble is kept as it came", std::string(16, 'x') + words({S1, 2}),
         std::string(16, 'x') + words({S1, 2})},
    };
}

std::vector<edge_case> multiplexed_cases()
{
    // Job a (chunk id 3) and job b (chunk id 5); a's second packet is spread over
    // two chunks with one of b's between them.
    const std::string announce = chunk(3, "a,first") + chunk(5, "b,second");
    const std::string head = chunk(3, single + words({S1, 10})) + chunk(5, single + words({S2, 20, S2}));
    const std::string spread = chunk(3, words({11, S1, 12})) + chunk(5, words({21})) + chunk(3, words({13}));
    const std::string a_void = chunk(3, words({VOID})), b_void = chunk(5, words({VOID}));
    const std::string ended_head = chunk(3, single + words({S1, 10})) + chunk(5, single + words({S2, 20}));
    return {
        {"each job ends before its last start word", multiplex + announce + head + spread,
         multiplex + announce + ended_head + chunk(3, words({11})) + a_void + b_void},
        {"a chunk cut short at the end", multiplex + announce + head + spread + chunk(5, words({22, 23})).substr(0, 9),
         multiplex + announce + ended_head + chunk(3, words({11})) + a_void + b_void},
        {"a header begun at the end", multiplex + announce + head + spread + std::string("\x04\x00", 2),
         multiplex + announce + ended_head + chunk(3, words({11})) + a_void + b_void},
        {"a job that ended keeps its end",
         multiplex + announce + head + chunk(3, words({11, VOID})) + chunk(5, words({21, 22})),
         multiplex + announce + chunk(3, single + words({S1, 10})) + chunk(5, single + words({S2, 20})) +
             chunk(3, words({11, VOID})) + b_void},
        {"an announcement cut short goes", multiplex + announce + chunk(7, "c,third").substr(0, 8),
         multiplex + announce},
        {"empty chunks are passed over", multiplex + announce + chunk(9, "") + chunk(3, single + words({S1, 1, VOID})),
         multiplex + announce + chunk(9, "") + chunk(3, single + words({S1, 1, VOID}))},
    };
}

} // namespace

TEST(RecordEdges, EndsEachLayoutAtItsLastWholePacketHoweverTheBytesCame)
{
    std::vector<edge_case> cases = single_cases();
    for (edge_case& c : multiplexed_cases()) cases.push_back(std::move(c));
    for (const edge_case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::size_t piece : {0, 1, 3, 5}) {
            SCOPED_TRACE(piece);
            EXPECT_EQ(ended(c.recorded, piece), c.expected);
        }
    }
}

TEST(RecordEdges, TheDecoderReadsTheEndedFileAsTheStreamUpToTheCut)
{
    // A multiplexed stream of three jobs whose packets are spread over many chunks,
    // stopped at every byte: each ended file decodes without a cut, and every job's
    // packets are the first ones of that job in the whole stream.
    std::string streams[3];
    for (std::uint32_t job = 0; job < 3; ++job) {
        streams[job] = single;
        for (std::uint32_t p = 0; p < 12; ++p) {
            streams[job] += words({S1 + job});
            for (std::uint32_t k = 0; k < (p * 5 + job) % 7; ++k) streams[job] += words({job * 1000 + p * 10 + k});
            if (p % 4 == 1) streams[job] += words({ESC, 0x00000002});
        }
        streams[job] += words({VOID});
    }
    std::string whole = multiplex;
    for (std::uint16_t job = 0; job < 3; ++job)
        whole += chunk(job, std::string{'j', static_cast<char>('0' + job), ','});
    std::size_t at[3] = {};
    for (std::size_t round = 0; at[0] + at[1] + at[2] < streams[0].size() + streams[1].size() + streams[2].size();
         ++round)
        for (std::uint16_t job = 0; job < 3; ++job) {
            const std::size_t n = std::min<std::size_t>(streams[job].size() - at[job], 3 + (round * 7 + job) % 11);
            if (n == 0) continue;
            whole += chunk(job, streams[job].substr(at[job], n));
            at[job] += n;
        }
    const decoded full = decode(whole);
    ASSERT_FALSE(full.cut);
    auto of_job = [](const std::vector<std::string>& packets, char job) {
        std::vector<std::string> mine;
        for (const std::string& p : packets)
            if (p[0] == job) mine.push_back(p);
        return mine;
    };
    for (std::size_t stop = multiplex.size(); stop <= whole.size(); ++stop) {
        SCOPED_TRACE(stop);
        const decoded part = decode(ended(whole.substr(0, stop), 0));
        ASSERT_FALSE(part.cut);
        for (const char job : {'0', '1', '2'}) {
            const auto mine = of_job(part.packets, job), all = of_job(full.packets, job);
            ASSERT_LE(mine.size(), all.size());
            // The last packet of each job is the void word that ends it.
            for (std::size_t i = 0; i + 1 < mine.size(); ++i) ASSERT_EQ(mine[i], all[i]);
        }
    }
}
