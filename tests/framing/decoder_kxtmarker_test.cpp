#include "framing/decoder_kxtmarker.h"

#include "decoder_test_support.h"
#include "memory_rconnection.h"
#include "stream_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tessel;
using namespace tervox_test;

namespace {

constexpr std::uint32_t esc = 0xFFFFFF00;
constexpr std::uint32_t S1 = 0xFFFFFF01, S2 = 0xFFFFFF02, S3 = 0xFFFFFF03;
constexpr std::uint32_t d1 = 0x11111111, d2 = 0x22222222, d3 = 0x33333333;

struct kxt_fixture {
    explicit kxt_fixture(std::string bytes, piece_sizes pieces = {}, std::uint32_t size_words = 1024,
                         std::uint32_t headroom_words = 340)
        : connection(std::make_shared<memory_rconnection>(std::move(bytes), std::move(pieces))),
          decoder(connection, size_words, headroom_words, true)
    {}
    std::shared_ptr<memory_rconnection> connection;
    decoder_kxtmarker decoder;
};

// Every packet up to the end: the empty range that sets end reported. An empty
// range before it (the input ended between packets) is not a packet.
std::vector<words> drain(decoder_kxtmarker& decoder)
{
    std::vector<words> out;
    packet_range p;
    for (int guard = 0; guard < 1000000; ++guard) {
        decoder.get(p);
        EXPECT_EQ(p.capacity_end(), p.end());
        if (decoder.end_reported()) {
            EXPECT_TRUE(p.empty());
            return out;
        }
        if (!p.empty()) out.push_back(words_of(p));
    }
    ADD_FAILURE() << "no end reported";
    return out;
}

// The framed form of a packet: start word, then its data words, escaped.
void append_packet(std::string& bytes, const words& packet)
{
    append_word(bytes, packet.front());
    for (std::size_t i = 1; i < packet.size(); ++i) {
        if (packet[i] >= esc) {
            append_word(bytes, esc);
            append_word(bytes, ~packet[i]);
        } else {
            append_word(bytes, packet[i]);
        }
    }
}

// A packet of n words whose data words are counted from seed, every seventh in the escape range.
words numbered_packet(std::uint32_t start, std::size_t n, std::uint32_t seed)
{
    words packet{start};
    for (std::size_t i = 1; i < n; ++i) {
        const auto k = static_cast<std::uint32_t>(seed + i);
        packet.push_back(k % 7 == 0 ? 0xFFFFFF00u + (k & 0xFF) : k);
    }
    return packet;
}

std::string framed(const std::vector<words>& packets)
{
    std::string bytes = single_preamble_text;
    for (const auto& p : packets) append_packet(bytes, p);
    return bytes;
}

class KxtDecoder : public ::testing::TestWithParam<piece_sizes> {};

TEST_P(KxtDecoder, APreambleAloneGivesAnEmptyRangeThenTheEndThenAnError)
{
    kxt_fixture f(single_preamble_text, GetParam());
    packet_range p;
    f.decoder.get(p);
    EXPECT_TRUE(p.empty());
    EXPECT_FALSE(f.decoder.end_reported());
    f.decoder.get(p);
    EXPECT_TRUE(p.empty());
    EXPECT_TRUE(f.decoder.end_reported());
    expect_tessel_error([&] { f.decoder.get(p); }, "Attempt to read beyond end of input.");
    EXPECT_EQ(f.connection->calls_after_end(), 0u);
}

TEST_P(KxtDecoder, PacketsEndAtTheNextStartWordOrAtTheEndOfInput)
{
    struct stream_case {
        const char* what;
        words data;
        std::vector<words> packets;
    };
    const std::vector<stream_case> cases{
        {"three packets", {S1, d1, d2, S2, d3, S3}, {{S1, d1, d2}, {S2, d3}, {S3}}},
        {"two start words in a row", {S1, S2}, {{S1}, {S2}}},
        {"a last packet cut off", {S1, d1, S2, d2, d3}, {{S1, d1}, {S2, d2, d3}}},
        {"an escape word at the end", {S1, d1, esc}, {{S1, d1}}},
        {"escaped words",
         {S1, esc, 0x000000FF, d1, esc, 0x00000001, esc, esc, esc, S2, d2, S3},
         {{S1, 0xFFFFFF00, d1, 0xFFFFFFFE, 0x000000FF, 0x000000FD, d2}, {S3}}},
    };
    for (const auto& c : cases) {
        std::string bytes = single_preamble_text;
        for (const auto w : c.data) append_word(bytes, w);
        kxt_fixture f(bytes, GetParam());
        EXPECT_EQ(drain(f.decoder), c.packets) << c.what;
        EXPECT_EQ(f.connection->calls_after_end(), 0u) << c.what;
    }
}

TEST_P(KxtDecoder, APacketLargerThanTheRingIsDeliveredWhole)
{
    // The ring holds 684 words; it doubles as often as the packet needs.
    const std::vector<words> packets{numbered_packet(S1, 2000, 0), numbered_packet(S2, 3, 5),
                                     numbered_packet(S3, 5000, 9), numbered_packet(S1, 10, 1)};
    kxt_fixture f(framed(packets), GetParam());
    EXPECT_EQ(drain(f.decoder), packets);
    EXPECT_GT(f.decoder.size_words(), 1024u);
}

TEST_P(KxtDecoder, AWrappingPacketLargerThanTheHeadroomIsDeliveredWhole)
{
    // 4 preamble words and 67 packets of 10 words leave 10 words before the ring
    // end (684), so the next packet wraps and its 490 words behind the ring end
    // outgrow the headroom of 340.
    std::vector<words> packets;
    for (std::uint32_t i = 0; i < 67; ++i) packets.push_back(words{S1, i, i, i, i, i, i, i, i, i});
    packets.push_back(numbered_packet(S2, 500, 3));
    packets.push_back(numbered_packet(S3, 20, 1));
    // An escape pair split by the ring end: the escape word is the ring's last word.
    // Stream words sit in the ring at their index modulo 684 while the ring keeps its size.
    const std::size_t next = framed(packets).size() / 4 % 684;
    words split(1 + (683 - next - 1 + 684) % 684, 7u);
    split.front() = S2;
    split.push_back(0xFFFFFFFF);
    split.push_back(8u);
    packets.push_back(split);
    packets.push_back(words{S3});
    // The escape word of split is the fourth word from the end.
    ASSERT_EQ((framed(packets).size() / 4 - 4) % 684, 683u);
    kxt_fixture f(framed(packets), GetParam());
    EXPECT_EQ(drain(f.decoder), packets);
    EXPECT_GT(f.decoder.headroom_words(), 340u);
}

TEST_P(KxtDecoder, ManySmallPacketsWrapTheRingAgainAndAgain)
{
    std::vector<words> packets;
    for (std::uint32_t i = 0; i < 3000; ++i) packets.push_back(numbered_packet(0xFFFFFF01 + i % 254, 1 + i % 23, i));
    kxt_fixture f(framed(packets), GetParam());
    EXPECT_EQ(drain(f.decoder), packets);
    // No packet outgrew the buffer.
    EXPECT_EQ(f.decoder.size_words(), 1024u);
    EXPECT_EQ(f.decoder.headroom_words(), 340u);
}

INSTANTIATE_TEST_SUITE_P(ConnectionPieces, KxtDecoder, ::testing::ValuesIn(splitting_pieces));

TEST(KxtPreamble, AnythingButTheSinglePreambleIsABadPreamble)
{
    std::string wrong_byte = single_preamble_text;
    wrong_byte[9] = 'U';
    const std::vector<std::string> streams{"", single_preamble_text.substr(0, 12), multiplex_preamble_text,
                                           wrong_byte + word_bytes({S1})};
    for (const auto& s : streams) {
        for (const auto& pieces : splitting_pieces) {
            kxt_fixture f(s, pieces);
            packet_range p;
            expect_tessel_error([&] { f.decoder.get(p); }, "Bad preamble.");
        }
    }
}

TEST(KxtStartWord, AFirstWordThatIsNoStartWordIsAnError)
{
    for (const std::uint32_t first : {0x00000005u, 0xFFFFFF00u}) {
        kxt_fixture f(single_preamble_text + word_bytes({first, S1}));
        packet_range p;
        expect_tessel_error([&] { f.decoder.get(p); }, "Start escape missing!");
    }
}

TEST(KxtAlignment, AnInputEndingInsideAWordIsAnError)
{
    for (const std::size_t extra : {1u, 2u, 3u}) {
        for (const auto& pieces : splitting_pieces) {
            kxt_fixture f(single_preamble_text + word_bytes({S1, d1, S2, d2}) + std::string(extra, '\x07'), pieces);
            packet_range p;
            expect_tessel_error(
                [&] {
                    for (int i = 0; i < 10; ++i) f.decoder.get(p);
                },
                "Connection ended unaligned.");
        }
    }
}

TEST(KxtGrowth, APacketBeyondTheLargestBufferIsAnError)
{
    kxt_fixture f(framed({numbered_packet(S1, 70000, 0)}), {});
    packet_range p;
    expect_tessel_error([&] { f.decoder.get(p); }, "basic_kxtmarker::attempt_to_resize: excess packet size");
}

TEST(KxtGrowth, ResizingNeverShrinksAndStopsAtTheLimit)
{
    kxt_fixture f(single_preamble_text);
    f.decoder.attempt_to_resize(1024, 100); // less headroom
    f.decoder.attempt_to_resize(1000, 340); // smaller ring
    f.decoder.attempt_to_resize(300, 340); // no ring at all
    EXPECT_EQ(f.decoder.size_words(), 1024u);
    EXPECT_EQ(f.decoder.headroom_words(), 340u);
    f.decoder.attempt_to_resize(65534, 340);
    EXPECT_EQ(f.decoder.size_words(), 65534u);
    expect_tessel_error([&] { f.decoder.attempt_to_resize(65535, 340); },
                        "basic_kxtmarker::attempt_to_resize: excess packet size");
    expect_tessel_error([&] { f.decoder.attempt_to_resize(65534, 65535); },
                        "basic_kxtmarker::attempt_to_resize: excess packet size");
    // Still a working decoder.
    packet_range p;
    f.decoder.get(p);
    EXPECT_TRUE(p.empty());
}

} // namespace
