// Where a cancelled stream ends: before the first start word at a four-byte
// boundary of the stream, wherever the receives split the bytes.

#include "connection/start_word_cut.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string word(std::uint32_t w) { return std::string(reinterpret_cast<const char*>(&w), 4); }

// Delivers `before` as received before the stop, then `after` in receives of
// `piece` bytes through the cut, as a connection's reads do; returns the bytes
// delivered after the stop.
std::string delivered_after_stop(const std::string& before, const std::string& after, std::size_t piece,
                                 std::uint32_t* cut_off = nullptr)
{
    tessel::start_word_cut cut;
    cut.delivered(static_cast<std::uint32_t>(before.size()));
    std::size_t next = 0;
    auto receive = [&](char* into, std::uint32_t n) {
        const auto k = static_cast<std::uint32_t>(std::min<std::size_t>({n, piece, after.size() - next}));
        std::memcpy(into, after.data() + next, k);
        next += k;
        return k;
    };
    std::string out;
    char buffer[64];
    while (!cut.ended()) {
        std::uint32_t t = 0;
        if (cut.holding()) {
            t = cut.deliver_held(buffer, sizeof buffer, receive);
        } else {
            t = receive(buffer, sizeof buffer);
            if (t == 0) break;
            t = cut.cut(buffer, t);
            cut.delivered(t);
        }
        out.append(buffer, t);
    }
    if (cut_off) *cut_off = cut.cut_off();
    return out;
}

} // namespace

TEST(StartWordCut, TheStreamEndsBeforeTheFirstAlignedStartWordHoweverItIsReceived)
{
    const std::string data = word(0x11111111) + word(0x00FFFFFF) + word(0xFFFFFF00); // no start word among them
    const std::string start = word(0xFFFFFF07);
    for (std::size_t piece = 1; piece <= 13; ++piece) {
        SCOPED_TRACE("receives of " + std::to_string(piece) + " bytes");
        std::uint32_t cut_off = 0;
        EXPECT_EQ(delivered_after_stop("", data + start + data, piece, &cut_off), data);
        EXPECT_GE(cut_off, 1u);
        // Two bytes of a word were delivered before the stop: the next boundary is two bytes on.
        EXPECT_EQ(delivered_after_stop("ab", "cd" + data + start + "xy", piece), "cd" + data);
        // A start word across a boundary is data: only aligned words count.
        const std::string straddling = std::string(2, '\0') + start + std::string(2, '\0');
        EXPECT_EQ(delivered_after_stop("", straddling + start, piece), straddling);
        // Without a start word every byte is delivered, the last partial word too.
        EXPECT_EQ(delivered_after_stop("", data + "z", piece), data + "z");
    }
}
