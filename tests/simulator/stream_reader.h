#pragma once
// A small reader of the streams that the writer makes, written for the tests from
// the byte form alone: it checks the preambles, takes the multiplexed chunks apart
// and cuts a job's words into packets with the escapes removed. It is strict where
// the library is lenient (a word before the first start word, a trailing partial
// word or a chunk cut short fails the test), because the writer never makes them.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sim_test {

using word = std::uint32_t;
using packet = std::vector<word>;

inline constexpr std::string_view single_preamble{"\x10\x00\x00\x00\x00\x00\x00\x0B"
                                                  "Quorvant",
                                                  16};
inline constexpr std::string_view multiplex_preamble{"\x10\x00\x00\x00\x00\x00\x00\x0C"
                                                     "Quorvant",
                                                     16};

inline word le32(std::string_view b, std::size_t at)
{
    return static_cast<word>(static_cast<unsigned char>(b[at])) |
           static_cast<word>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<word>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<word>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// Packets of a job's data after its preamble: each begins with a start word.
inline std::vector<packet> split_packets(std::string_view data)
{
    std::vector<packet> packets;
    EXPECT_EQ(data.size() % 4, 0u) << "the data is not a whole number of words";
    bool escaped = false;
    for (std::size_t at = 0; at + 4 <= data.size(); at += 4) {
        const word w = le32(data, at);
        if (escaped) {
            packets.back().push_back(~w);
            escaped = false;
        } else if (w == 0xFFFFFF00) {
            EXPECT_FALSE(packets.empty()) << "escape before the first start word";
            escaped = true;
        } else if (w > 0xFFFFFF00) {
            packets.push_back({w});
        } else {
            EXPECT_FALSE(packets.empty()) << "data word before the first start word at byte " << at;
            if (!packets.empty()) packets.back().push_back(w);
        }
    }
    EXPECT_FALSE(escaped) << "the data ends after an escape word";
    return packets;
}

// A single-layout stream: the preamble, then packets.
inline std::vector<packet> read_single(std::string_view bytes)
{
    EXPECT_GE(bytes.size(), 16u);
    if (bytes.size() < 16) return {};
    EXPECT_EQ(bytes.substr(0, 16), single_preamble);
    return split_packets(bytes.substr(16));
}

struct multiplexed_job {
    std::string announcement; // "name,description"
    std::string data; // the job's bytes, its own preamble first
    unsigned data_chunks = 0;
};

struct multiplexed_stream {
    std::vector<std::uint16_t> chunk_ids; // every chunk in stream order, announcements and empty ones too
    std::vector<std::uint16_t> lengths;
    std::map<std::uint16_t, multiplexed_job> jobs;
};

inline multiplexed_stream read_multiplexed(std::string_view bytes)
{
    multiplexed_stream s;
    EXPECT_GE(bytes.size(), 16u);
    if (bytes.size() < 16) return s;
    EXPECT_EQ(bytes.substr(0, 16), multiplex_preamble);
    std::size_t at = 16;
    while (at < bytes.size()) {
        EXPECT_LE(at + 4, bytes.size()) << "chunk header cut short";
        if (at + 4 > bytes.size()) break;
        const std::uint16_t length = static_cast<std::uint16_t>(le32(bytes, at) & 0xFFFF);
        const std::uint16_t id = static_cast<std::uint16_t>(le32(bytes, at) >> 16);
        at += 4;
        EXPECT_LE(at + length, bytes.size()) << "chunk payload cut short";
        if (at + length > bytes.size()) break;
        s.chunk_ids.push_back(id);
        s.lengths.push_back(length);
        const std::string_view payload = bytes.substr(at, length);
        at += length;
        if (length == 0) continue;
        auto found = s.jobs.find(id);
        if (found == s.jobs.end())
            s.jobs[id].announcement = std::string(payload);
        else {
            found->second.data.append(payload);
            ++found->second.data_chunks;
        }
    }
    return s;
}

// The packets of one job of a multiplexed stream, after checking its own preamble.
inline std::vector<packet> job_packets(const multiplexed_job& job)
{
    EXPECT_GE(job.data.size(), 16u);
    if (job.data.size() < 16) return {};
    EXPECT_EQ(std::string_view(job.data).substr(0, 16), single_preamble);
    return split_packets(std::string_view(job.data).substr(16));
}

} // namespace sim_test
