/*
 * Checks how decoder_qvsmarker cuts a byte stream into packets, both for one job behind a single
 * preamble and for several jobs whose chunks alternate. A test builds the stream as a string,
 * serves it from a memory_rconnection, often in small pieces, and calls get directly or through
 * drain until the end is reported. A packet is complete only once the next start word has been
 * read, so that word is held back and either opens the next packet or comes out at the end.
 * Expected values are therefore ordered by completion, followed by what each substream still holds
 * when the input stops.
 */
#include "framing/decoder_qvsmarker.h"
#include "wire/stream_words.h"

#include "decoder_test_support.h"
#include "memory_rconnection.h"
#include "stream_bytes.h"

#include "wire/chunk_header.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tessel;
using namespace tervox_test;

namespace {

// The value is 0xFFFFFF00, just below the start words. The word after it is delivered
// complemented, which lets a packet carry data that would otherwise read as a marker.
constexpr std::uint32_t esc = tessel::escape_word;
// Delivered as a one-word packet when a substream ends without a start word standing alone at its
// end. It lies in the range of start words itself.
constexpr std::uint32_t void_word = 0xFFFFFFFE;

// One result of get, with the words copied out of the decoder. The defaulted comparison lets a
// test compare a whole sequence of packets in a single check.
struct delivered {
    std::uint16_t job;
    words packet;
    bool operator==(const delivered&) const = default;
};

// Found by gtest through the namespace of delivered, so a failed comparison shows words instead of
// raw bytes. The stream goes back to decimal after each word, which keeps the job number of the
// next packet decimal.
std::ostream& operator<<(std::ostream& out, const delivered& d)
{
    out << "job " << d.job << " [";
    for (const auto w : d.packet) out << ' ' << std::hex << w << std::dec;
    return out << " ]";
}

// Every packet up to the end, which must come as a null range with job 0.
std::vector<delivered> drain(decoder_qvsmarker& decoder)
{
    std::vector<delivered> out;
    packet_range p;
    // The bound turns a decoder that never reports its end into a test failure instead of a hang.
    for (int guard = 0; guard < 100000; ++guard) {
        const std::uint16_t job = decoder.get(p);
        // The flag is set by the very call that finds nothing more to deliver, so it has to be
        // tested after get and before the range is used as a packet.
        if (decoder.end_reported()) {
            EXPECT_EQ(p.begin(), nullptr);
            EXPECT_EQ(p.end(), nullptr);
            EXPECT_EQ(p.capacity_end(), nullptr);
            EXPECT_EQ(job, 0);
            return out;
        }
        // A delivered range has no spare room behind its last word.
        EXPECT_EQ(p.capacity_end(), p.end());
        // The words are copied because the range points into the decoder's buffer, which the next
        // get reuses.
        out.push_back({job, words_of(p)});
    }
    ADD_FAILURE() << "no end reported";
    return out;
}

// The connection is declared before the decoder because members are initialised in that order and
// the decoder is built from it. Keeping the shared pointer lets a test ask the connection for its
// name and call counts afterwards.
struct qvs_fixture {
    explicit qvs_fixture(std::string bytes, piece_sizes pieces = {}, std::uint16_t job_limit = 0,
                         std::vector<std::string> names = {})
        : connection(std::make_shared<memory_rconnection>(std::move(bytes), std::move(pieces))),
          decoder(connection, job_limit, names)
    {}
    std::shared_ptr<memory_rconnection> connection;
    decoder_qvsmarker decoder;
};

// Data words of one packet travel unchanged unless they are markers.
constexpr std::uint32_t S1 = 0xFFFFFF01, S2 = 0xFFFFFF02, S3 = 0xFFFFFF03;
constexpr std::uint32_t d1 = 0x11111111, d2 = 0x22222222, d3 = 0x33333333;

class QvsSingleLayout : public ::testing::TestWithParam<piece_sizes> {};

// The position shows how far the decoder reads ahead. The second packet adds d3 and S3, 8 bytes,
// and moves it from 32 to 40; S3 then comes out without a further byte being consumed, and only
// the call after that reports the end.
TEST_P(QvsSingleLayout, PacketsEndAtTheNextStartWordAndTheLastStartWordComesAlone)
{
    qvs_fixture f(single_preamble_text + word_bytes({S1, d1, d2, S2, d3, S3}), GetParam());
    packet_range p;
    EXPECT_EQ(f.decoder.get(p), 0);
    EXPECT_EQ(words_of(p), (words{S1, d1, d2}));
    // preamble, S1 d1 d2 and the start word that ended the packet
    EXPECT_EQ(f.decoder.position(), 32u);
    EXPECT_EQ(f.decoder.get(p), 0);
    EXPECT_EQ(words_of(p), (words{S2, d3}));
    EXPECT_EQ(f.decoder.position(), 40u);
    EXPECT_EQ(f.decoder.get(p), 0);
    EXPECT_EQ(words_of(p), (words{S3}));
    EXPECT_FALSE(f.decoder.end_reported());
    EXPECT_TRUE(drain(f.decoder).empty());
    EXPECT_EQ(f.decoder.position(), 40u);
    // The end is reported again, without touching the connection.
    const auto calls = f.connection->calls();
    EXPECT_EQ(f.decoder.get(p), 0);
    EXPECT_TRUE(f.decoder.end_reported());
    EXPECT_EQ(p.begin(), nullptr);
    EXPECT_EQ(f.connection->calls(), calls);
    EXPECT_EQ(f.connection->calls_after_end(), 0u);

    // A single layout has no announcements, so job 0 gets the fixed name kxt and the name of the
    // connection as its description.
    EXPECT_EQ(f.decoder.job_names(), (std::map<std::uint16_t, std::string>{{0, "kxt"}}));
    EXPECT_EQ(f.decoder.job_descriptions(), (std::map<std::uint16_t, std::string>{{0, f.connection->name}}));
}

// The pair esc, esc yields ~0xFFFFFF00 = 0x000000FF, and esc, S2 yields ~0xFFFFFF02 = 0x000000FD.
// Were the second word of a pair examined as a marker, S2 would end the packet early and d2 would
// land in the wrong one.
TEST_P(QvsSingleLayout, EscapedWordsAreDeliveredComplemented)
{
    // escape + 0xFF carries 0xFFFFFF00, escape + 1 carries 0xFFFFFFFE; an escaped
    // escape word or start word is data, not a marker.
    qvs_fixture f(single_preamble_text +
                      word_bytes({S1, esc, 0x000000FF, d1, esc, 0x00000001, esc, esc, esc, S2, d2, S3}),
                  GetParam());
    EXPECT_EQ(drain(f.decoder),
              (std::vector<delivered>{{0, {S1, 0xFFFFFF00, d1, 0xFFFFFFFE, 0x000000FF, 0x000000FD, d2}}, {0, {S3}}}));
}

// Dropped words still count in the position: six words follow the preamble, which gives the 24
// bytes. The esc must not swallow d2 as its partner in a way that shifts the search for S1.
TEST_P(QvsSingleLayout, WordsBeforeTheFirstStartWordAreDropped)
{
    // An escape word before the first start word is dropped like any other word.
    qvs_fixture f(single_preamble_text + word_bytes({d1, esc, d2, S1, d3, S2}), GetParam());
    EXPECT_EQ(drain(f.decoder), (std::vector<delivered>{{0, {S1, d3}}, {0, {S2}}}));
    EXPECT_EQ(f.decoder.position(), 16u + 24u);
}

// Only a start word with nothing after it survives the end of input. As soon as a data word, a
// lone escape or even a few odd bytes follow it, the packet is given up and a void packet takes
// its place, so incomplete data never looks like a short packet. The stray bytes count as consumed
// all the same.
TEST_P(QvsSingleLayout, AnUnfinishedPacketEndsAsAVoidPacket)
{
    struct ending {
        const char* what;
        std::string data;
        std::vector<delivered> packets;
    };
    const std::vector<ending> endings{
        {"no words", "", {{0, {void_word}}}},
        {"only dropped words", word_bytes({d1, d2}), {{0, {void_word}}}},
        {"a packet without a following start word", word_bytes({S1, d1, d2}), {{0, {void_word}}}},
        {"an escape without its word", word_bytes({S1, d1, S2, esc}), {{0, {S1, d1}}, {0, {void_word}}}},
        {"two bytes of a word", word_bytes({S1, d1, S2}) + "\x01\x02", {{0, {S1, d1}}, {0, {void_word}}}},
        {"three bytes of a start word", word_bytes({S1, d1}) + "\xFF\xFF\xFF", {{0, {void_word}}}},
    };
    for (const auto& e : endings) {
        qvs_fixture f(single_preamble_text + e.data, GetParam());
        EXPECT_EQ(drain(f.decoder), e.packets) << e.what;
        EXPECT_EQ(f.decoder.position(), 16u + e.data.size()) << e.what;
    }
}

// Each test of the suite runs once per entry of splitting_pieces, so words, escape pairs and the
// preamble are also cut in the middle. The expected values do not depend on the pieces.
INSTANTIATE_TEST_SUITE_P(ConnectionPieces, QvsSingleLayout, ::testing::ValuesIn(splitting_pieces));

// The two calls fail differently: the first finds no valid preamble, the second asks a connection
// that has already given its end.
TEST(QvsPreamble, AnEmptyStreamIsABadPreambleAndThenReadsBeyondTheEnd)
{
    qvs_fixture f("");
    packet_range p;
    expect_tessel_error([&] { f.decoder.get(p); }, "decoder_qvsmarker::get: bad preamble");
    // The inner handler checks the text and rethrows, so that the outer macro can still check that
    // an exception of this type was thrown at all.
    EXPECT_THROW(
        {
            try {
                f.decoder.get(p);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "basic_rconnection: attempt to read beyond end of input!");
                throw;
            }
        },
        std::runtime_error);
}

// A rejected preamble is not counted: the position is 0 after the error and 16 + 12 = 28 at the
// end, although 44 bytes were read. The failed call leaves the decoder ready to look for a
// preamble again, sixteen bytes further on.
TEST(QvsPreamble, AfterABadPreambleTheNextSixteenBytesAreChecked)
{
    std::string bytes = single_preamble_text;
    bytes[7] = 0x0A;
    for (const auto& pieces : splitting_pieces) {
        qvs_fixture f(bytes + single_preamble_text + word_bytes({S1, d1, S2}), pieces);
        packet_range p;
        expect_tessel_error([&] { f.decoder.get(p); }, "decoder_qvsmarker::get: bad preamble");
        EXPECT_EQ(f.decoder.position(), 0u);
        EXPECT_EQ(drain(f.decoder), (std::vector<delivered>{{0, {S1, d1}}, {0, {S2}}}));
        EXPECT_EQ(f.decoder.position(), 28u);
    }
}

// One byte short of a preamble gives the same error as a wrong one.
TEST(QvsPreamble, AShortStreamIsABadPreamble)
{
    qvs_fixture f(single_preamble_text.substr(0, 15));
    packet_range p;
    expect_tessel_error([&] { f.decoder.get(p); }, "decoder_qvsmarker::get: bad preamble");
}

// With a limit of 1 the only wanted job is scan, which a single layout cannot supply. The preamble
// is still read and checked, hence position 16, but no packet and no void packet follows. Job 0
// keeps the name the caller gave.
TEST(QvsSingleJob, ACallerNameOtherThanKxtEndsTheStreamAtOnce)
{
    qvs_fixture f(single_preamble_text + word_bytes({S1, d1, S2}), {}, 1, {"scan"});
    packet_range p;
    EXPECT_EQ(f.decoder.get(p), 0);
    EXPECT_TRUE(f.decoder.end_reported());
    EXPECT_EQ(p.begin(), nullptr);
    EXPECT_EQ(f.decoder.position(), 16u);
    EXPECT_EQ(f.decoder.job_names(), (std::map<std::uint16_t, std::string>{{0, "scan"}}));
    EXPECT_EQ(f.decoder.job_descriptions(), (std::map<std::uint16_t, std::string>{{0, f.connection->name}}));
}

TEST(QvsSingleJob, TheCallerNameKxtIsTheSingleJob)
{
    qvs_fixture f(single_preamble_text + word_bytes({S1, d1, S2}), {}, 1, {"kxt"});
    EXPECT_EQ(drain(f.decoder), (std::vector<delivered>{{0, {S1, d1}}, {0, {S2}}}));
}

// Two jobs whose chunks alternate and a third that never finishes a packet.
// Chunk ids are not in the order of announcement, so that the end shows the order
// current substream first, then ascending chunk ids.
std::string three_job_stream()
{
    // The names A1, A2 and so on are start words, while the literals 0xA1, 0xA2 in the chunks are
    // plain data. The first packet of job 0 spans two chunks, and the data word a4 is cut after
    // its first byte with chunks of both other jobs in between, so each substream needs its own
    // partial word and open packet.
    constexpr std::uint32_t A1 = 0xFFFFFF10, A2 = 0xFFFFFF11, A3 = 0xFFFFFF12;
    constexpr std::uint32_t B1 = 0xFFFFFF20, B2 = 0xFFFFFF21, G1 = 0xFFFFFF30;
    const std::string a4 = word_bytes({0xA4A4A4A4});
    return multiplex_preamble_text + chunk(7, "alpha,first job") + chunk(3, "beta,second job") +
           chunk(5, "gamma,third job") + chunk(7, single_preamble_text + word_bytes({A1, 0xA1, 0xA2})) +
           chunk(3, single_preamble_text + word_bytes({B1, 0xB1})) + chunk(5, single_preamble_text) +
           chunk(7, word_bytes({esc, 0xA3, A2}) + a4.substr(0, 1)) + chunk(3, word_bytes({B2})) +
           chunk(5, word_bytes({G1, 0x61})) + chunk(7, a4.substr(1) + word_bytes({A3}));
}

// Job numbers follow the order of announcement: chunk 7 is job 0, chunk 3 is job 1 and chunk 5 is
// job 2. G1 is followed by a data word but no further start word, which makes the last packet of
// job 2 void.
const std::vector<delivered> three_job_packets{
    {0, {0xFFFFFF10, 0xA1, 0xA2, ~0xA3u}},
    {1, {0xFFFFFF20, 0xB1}},
    {0, {0xFFFFFF11, 0xA4A4A4A4}},
    // the end: the current substream (chunk 7), then chunk ids 3 and 5
    {0, {0xFFFFFF12}},
    {1, {0xFFFFFF21}},
    {2, {void_word}},
};

class QvsMultiplexed : public ::testing::TestWithParam<piece_sizes> {};

TEST_P(QvsMultiplexed, PacketsComeInTheOrderCompletedWithTheirJobs)
{
    const std::string stream = three_job_stream();
    qvs_fixture f(stream, GetParam());
    EXPECT_EQ(drain(f.decoder), three_job_packets);
    EXPECT_EQ(f.decoder.position(), stream.size());
    EXPECT_EQ(f.decoder.job_names(), (std::map<std::uint16_t, std::string>{{0, "alpha"}, {1, "beta"}, {2, "gamma"}}));
    EXPECT_EQ(f.decoder.job_descriptions(),
              (std::map<std::uint16_t, std::string>{{0, "first job"}, {1, "second job"}, {2, "third job"}}));
    EXPECT_EQ(f.connection->calls_after_end(), 0u);
}

// The limit of 1 keeps job numbers below 1. Job a is still numbered, named and described, but its
// payload is passed over without being looked at, so its broken preamble raises no error.
TEST_P(QvsMultiplexed, CallerNamesNumberTheJobsAndTheLimitSkipsOthers)
{
    // The example of one wanted name b: a is numbered 1 and its chunks are skipped.
    std::string bad_data = single_preamble_text;
    bad_data[0] = 'X'; // would fail if it were decoded
    const std::string stream = multiplex_preamble_text + chunk(1, "a,desc a") + chunk(2, "b,desc b") +
                               chunk(1, bad_data + word_bytes({S1, d1, S2})) +
                               chunk(2, single_preamble_text + word_bytes({S1, d1})) + chunk(1, word_bytes({d2})) +
                               chunk(2, word_bytes({S2}));
    qvs_fixture f(stream, GetParam(), 1, {"b"});
    EXPECT_EQ(drain(f.decoder), (std::vector<delivered>{{0, {S1, d1}}, {0, {S2}}}));
    EXPECT_EQ(f.decoder.job_names(), (std::map<std::uint16_t, std::string>{{0, "b"}, {1, "a"}}));
    EXPECT_EQ(f.decoder.job_descriptions(), (std::map<std::uint16_t, std::string>{{0, "desc b"}, {1, "desc a"}}));
    // Skipped payloads count as consumed.
    EXPECT_EQ(f.decoder.position(), stream.size());
}

INSTANTIATE_TEST_SUITE_P(ConnectionPieces, QvsMultiplexed, ::testing::ValuesIn(splitting_pieces));

// A substream whose data is its preamble and the start words a and b: [a] comes
// while reading, [b] at the end.
std::string two_start_words(std::uint32_t a, std::uint32_t b) { return single_preamble_text + word_bytes({a, b}); }

TEST(QvsJobNumbers, AnnouncementsNumberNewNamesAfterTheCallersNames)
{
    // One way of calling the decoder on the same stream, with the names, descriptions and packets
    // it must give. A limit of 0 keeps all jobs.
    struct numbering {
        const char* what;
        std::uint16_t limit;
        std::vector<std::string> names;
        std::map<std::uint16_t, std::string> job_names;
        std::map<std::uint16_t, std::string> descriptions;
        std::vector<delivered> packets;
    };
    // Announced: chunk 9 "x,one", chunk 4 "y,two", chunk 5 "x,again", chunk 6 "solo";
    // then each sends two start words. At the end the current substream comes first,
    // then the others by chunk id.
    const std::vector<numbering> cases{
        {"no names",
         0,
         {},
         {{0, "x"}, {1, "y"}, {2, "solo"}},
         {{0, "again"}, {1, "two"}, {2, "solo"}},
         {{0, {0xFFFFFF91}},
          {1, {0xFFFFFF41}},
          {0, {0xFFFFFF51}},
          {2, {0xFFFFFF61}},
          {2, {0xFFFFFF62}},
          {1, {0xFFFFFF42}},
          {0, {0xFFFFFF52}},
          {0, {0xFFFFFF92}}}},
        {"names in reverse order of announcement",
         2,
         {"y", "x"},
         {{0, "y"}, {1, "x"}, {2, "solo"}},
         {{0, "two"}, {1, "again"}, {2, "solo"}},
         {{1, {0xFFFFFF91}},
          {0, {0xFFFFFF41}},
          {1, {0xFFFFFF51}},
          {1, {0xFFFFFF52}},
          {0, {0xFFFFFF42}},
          {1, {0xFFFFFF92}}}},
        {"a wanted name never announced",
         3,
         {"solo", "z", "x"},
         {{0, "solo"}, {1, "z"}, {2, "x"}, {3, "y"}},
         {{0, "solo"}, {2, "again"}, {3, "two"}},
         {{2, {0xFFFFFF91}},
          {2, {0xFFFFFF51}},
          {0, {0xFFFFFF61}},
          {0, {0xFFFFFF62}},
          {2, {0xFFFFFF52}},
          {2, {0xFFFFFF92}}}},
    };
    const std::string stream =
        multiplex_preamble_text + chunk(9, "x,one") + chunk(4, "y,two") + chunk(5, "x,again") + chunk(6, "solo") +
        chunk(9, two_start_words(0xFFFFFF91, 0xFFFFFF92)) + chunk(4, two_start_words(0xFFFFFF41, 0xFFFFFF42)) +
        chunk(5, two_start_words(0xFFFFFF51, 0xFFFFFF52)) + chunk(6, two_start_words(0xFFFFFF61, 0xFFFFFF62));
    // Chunks 9 and 5 both announce x and share its number, yet each keeps its own substream and
    // held start word; the later description, again, replaces one. The text solo has no comma and
    // serves as both name and description. In the second case solo gets number 2, outside the
    // limit, and its skipped chunk does not become current, so chunk 5 leads the final packets
    // with 0xFFFFFF52. In the third case z has a number but no description.
    for (const auto& c : cases) {
        qvs_fixture f(stream, {}, c.limit, c.names);
        EXPECT_EQ(drain(f.decoder), c.packets) << c.what;
        EXPECT_EQ(f.decoder.job_names(), c.job_names) << c.what;
        EXPECT_EQ(f.decoder.job_descriptions(), c.descriptions) << c.what;
        EXPECT_EQ(f.decoder.position(), stream.size()) << c.what;
    }
}

// The later entry wins: a is delivered as job 1 and number 0 stays unused. Job c gets 2, which is
// not below the limit, so S1 and S2 never appear.
TEST(QvsJobNumbers, DuplicateCallerNamesLeaveNoNumberToTwoJobs)
{
    // The list "a", "a" numbers a twice; a new name takes the next free number,
    // which the limit of two leaves out.
    const std::string stream = multiplex_preamble_text + chunk(1, "c,other") + chunk(2, "a,wanted") +
                               chunk(1, two_start_words(S1, S2)) + chunk(2, two_start_words(S3, 0xFFFFFF04));
    qvs_fixture f(stream, {}, 2, {"a", "a"});
    EXPECT_EQ(drain(f.decoder), (std::vector<delivered>{{1, {S3}}, {1, {0xFFFFFF04}}}));
    EXPECT_EQ(f.decoder.job_names(), (std::map<std::uint16_t, std::string>{{0, "a"}, {1, "a"}, {2, "c"}}));
}

// Chunk 6 is the last to send data and comes first at the end. The later announcement of chunk 2
// does not make it current, so it takes its place by id: 6, then 2, 4 and 9.
TEST(QvsJobNumbers, FinalPacketsFollowTheCurrentSubstreamThenAscendingChunkIds)
{
    // The job announced last never sends data: it ends as a void packet.
    const std::string stream = multiplex_preamble_text + chunk(9, "x,one") + chunk(4, "y,two") + chunk(6, "z,three") +
                               chunk(4, two_start_words(0xFFFFFF41, 0xFFFFFF42)) +
                               chunk(9, two_start_words(0xFFFFFF91, 0xFFFFFF92)) +
                               chunk(6, two_start_words(0xFFFFFF61, 0xFFFFFF62)) + chunk(2, "w,four");
    qvs_fixture f(stream);
    EXPECT_EQ(drain(f.decoder), (std::vector<delivered>{{1, {0xFFFFFF41}},
                                                        {0, {0xFFFFFF91}},
                                                        {2, {0xFFFFFF61}},
                                                        {2, {0xFFFFFF62}},
                                                        {3, {void_word}},
                                                        {1, {0xFFFFFF42}},
                                                        {0, {0xFFFFFF92}}}));
}

// With no data there is no current substream, and the order is purely by chunk id: chunk 3, which
// is job 1, precedes chunk 8, which is job 0.
TEST(QvsJobNumbers, AStreamOfAnnouncementsOnlyEndsWithOneVoidPacketPerJob)
{
    qvs_fixture f(multiplex_preamble_text + chunk(8, "p,1") + chunk(3, "q,2"));
    EXPECT_EQ(drain(f.decoder), (std::vector<delivered>{{1, {void_word}}, {0, {void_word}}}));
}

// The first chunk of an id normally announces its job. An empty one must not be taken for that, or
// z,zz would be read as data; between data chunks it must leave the open packet S1 d1 untouched.
TEST(QvsChunks, AZeroLengthChunkIsNeitherDataNorAnnouncement)
{
    for (const auto& pieces : splitting_pieces) {
        const std::string stream = multiplex_preamble_text + chunk(4, "") + chunk(4, "z,zz") + chunk(4, "") +
                                   chunk(4, single_preamble_text + word_bytes({S1, d1})) + chunk(4, "") +
                                   chunk(4, word_bytes({S2}));
        qvs_fixture f(stream, pieces);
        EXPECT_EQ(drain(f.decoder), (std::vector<delivered>{{0, {S1, d1}}, {0, {S2}}}));
        EXPECT_EQ(f.decoder.job_names(), (std::map<std::uint16_t, std::string>{{0, "z"}}));
        EXPECT_EQ(f.decoder.position(), stream.size());
    }
}

// Three bytes of a header are dropped quietly and not counted, and the usual final packets follow.
// Once the header is complete its length is a promise: a cut at 9 bytes leaves 5 of 8 payload
// bytes, which is an error even when the job is skipped. The packet completed before the cut is
// still delivered first.
TEST(QvsChunks, TheInputMayEndInsideAChunkHeaderButNotInsideAChunk)
{
    const std::string head = multiplex_preamble_text + chunk(1, "a,x") + chunk(2, "b,y") +
                             chunk(1, single_preamble_text + word_bytes({S1, d1, S2}));
    for (const auto& pieces : splitting_pieces) {
        {
            qvs_fixture f(head + chunk(1, word_bytes({d2})).substr(0, 3), pieces);
            EXPECT_EQ(drain(f.decoder), (std::vector<delivered>{{0, {S1, d1}}, {0, {S2}}, {1, {void_word}}}));
            EXPECT_EQ(f.decoder.position(), head.size());
        }
        const std::vector<std::string> cut_chunks{
            chunk(1, word_bytes({d2, d3})).substr(0, 9), // a data chunk
            chunk(2, word_bytes({d2, d3})).substr(0, 9), // a skipped chunk
        };
        for (const auto& cut : cut_chunks) {
            qvs_fixture f(head + cut, pieces, 1, {"a"});
            packet_range p;
            EXPECT_EQ(f.decoder.get(p), 0);
            EXPECT_EQ(words_of(p), (words{S1, d1}));
            expect_tessel_error([&] { f.decoder.get(p); }, "decoder_qvsmarker::underflow: unexpected end of input");
        }
    }
}

// The cut leaves the header and the four bytes a,de. No job came into being, so after the error
// the next call reports the end without a void packet.
TEST(QvsChunks, AnAnnouncementCutByTheEndFailsOnceAndTheStreamEnds)
{
    qvs_fixture f(multiplex_preamble_text + chunk(1, "a,description").substr(0, 8));
    packet_range p;
    expect_tessel_error([&] { f.decoder.get(p); },
                        "decoder_qvsmarker::underflow: unexpected end of input (in the announcement of chunk id 1)");
    EXPECT_EQ(f.decoder.get(p), 0u);
    EXPECT_TRUE(f.decoder.end_reported());
}

// Chunk 1 stops two bytes into d1, then sends its third byte, then the rest, with chunk 2 cutting
// d3 in between. Job 1 completes first because its second start word arrives before the last chunk
// of job 0; chunk 1 is then the current substream, so S2 precedes 0xFFFFFF04.
TEST(QvsChunks, AWordSplitAcrossChunksOfTwoJobsIsReassembled)
{
    const std::string a = word_bytes({S1, d1, S2});
    const std::string b = word_bytes({S3, d3, 0xFFFFFF04});
    const std::string stream = multiplex_preamble_text + chunk(1, "a,x") + chunk(2, "b,y") +
                               chunk(1, single_preamble_text.substr(0, 9)) + chunk(2, single_preamble_text) +
                               chunk(1, single_preamble_text.substr(9) + a.substr(0, 6)) + chunk(2, b.substr(0, 5)) +
                               chunk(1, a.substr(6, 1)) + chunk(2, b.substr(5)) + chunk(1, a.substr(7));
    qvs_fixture f(stream);
    EXPECT_EQ(drain(f.decoder), (std::vector<delivered>{{1, {S3, d3}}, {0, {S1, d1}}, {0, {S2}}, {1, {0xFFFFFF04}}}));
    EXPECT_EQ(f.decoder.position(), stream.size());
}

// Unlike the preamble of the whole stream, this one is not looked for again after the error. Only
// 12 bytes remain in the chunk, too few for another preamble, and they still yield both packets.
TEST(QvsSubstreamPreamble, ABadSubstreamPreambleIsReportedOnceAndItsBytesAreSearchedForPackets)
{
    std::string bad = single_preamble_text;
    bad[15] = 'T';
    qvs_fixture f(multiplex_preamble_text + chunk(1, "a,x") + chunk(1, bad + word_bytes({S1, d1, S2})));
    packet_range p;
    expect_tessel_error([&] { f.decoder.get(p); }, "decoder_qvsmarker::get: bad substream preamble");
    EXPECT_EQ(drain(f.decoder), (std::vector<delivered>{{0, {S1, d1}}, {0, {S2}}}));
}

// The word after the preamble matters, since the sixteen bytes are judged only when the substream
// goes on.
TEST(QvsSubstreamPreamble, TheMultiplexPreambleIsNotASubstreamPreamble)
{
    qvs_fixture f(multiplex_preamble_text + chunk(1, "a,x") + chunk(1, multiplex_preamble_text + word_bytes({S1})));
    packet_range p;
    expect_tessel_error([&] { f.decoder.get(p); }, "decoder_qvsmarker::get: bad substream preamble");
}

TEST(QvsSubstreamPreamble, ThePreambleIsComparedWhenTheSubstreamContinues)
{
    // The sixteenth byte ends the input: the substream ends before its preamble is judged.
    std::string bad = single_preamble_text;
    bad[3] = 1;
    qvs_fixture f(multiplex_preamble_text + chunk(1, "a,x") + chunk(1, bad));
    EXPECT_EQ(drain(f.decoder), (std::vector<delivered>{{0, {void_word}}}));
}

TEST(QvsBuffers, DeliveredPacketsPointIntoTheDecoderAndStayUntilTheNextGet)
{
    // A long packet outgrows the reserved words; the range still covers all of them.
    std::string data = single_preamble_text + word_bytes({S1});
    words expected{S1};
    // Every seventh word falls into the marker range and must be written as a pair: i = 7 gives
    // 0xFFFFFF07, stored as esc and 0x000000F8. The others stay below 5000 and are written as they
    // are, so the packet has 5001 words in memory but more in the stream.
    for (std::uint32_t i = 0; i < 5000; ++i) {
        const std::uint32_t w = i % 7 == 0 ? 0xFFFFFF00u + (i & 0xFF) : i;
        if (w >= esc)
            data += word_bytes({esc, ~w});
        else
            data += word_bytes({w});
        expected.push_back(w);
    }
    data += word_bytes({S2});
    for (const auto& pieces : splitting_pieces) {
        qvs_fixture f(data, pieces);
        packet_range p;
        f.decoder.get(p);
        EXPECT_EQ(words_of(p), expected);
        EXPECT_EQ(p.capacity_end(), p.end());
        EXPECT_EQ(f.decoder.position(), data.size());
        f.decoder.get(p);
        EXPECT_EQ(words_of(p), (words{S2}));
    }
}

} // namespace

// The data words are all 0x01010101 and no second start word follows, so the limit on the packet
// length has to stop the decoder before the input runs out.
TEST(DecoderQvsmarkerLimits, APacketLongerThanTheLimitFails)
{
    // One start word followed by more data words than any packet may hold.
    std::string bytes(reinterpret_cast<const char*>(tessel::single_preamble.data()), 16);
    bytes.append("\xFF\xFF\xFF\xFF", 4);
    bytes.append(4 * (tessel::max_packet_words + 8), '\x01');
    auto connection = std::make_shared<memory_rconnection>(bytes);
    tessel::decoder_qvsmarker decoder(connection);
    tessel::packet_range packet;
    try {
        decoder.get(packet);
        FAIL() << "an endless packet was accepted";
    } catch (const tessel::tessel_exception& e) {
        EXPECT_NE(std::string(e.what()).find("decoder_qvsmarker::get: packet longer than 65534 words"),
                  std::string::npos)
            << e.what();
    }
}

TEST(DecoderQvsmarkerLimits, BytesThatNeverStartAPacketAreReportedStretchByStretch)
{
    // A preamble, then words that hold no start word at any byte, then one packet.
    const std::size_t stretch = 4 * tessel::max_packet_words;
    std::string bytes(reinterpret_cast<const char*>(tessel::single_preamble.data()), 16);
    bytes.append(2 * stretch + 100, '\x11');
    // The length is given because the literal contains zero bytes, at which a plain append would
    // stop. In little-endian order it holds 0xFFFFFF01, 7 and 0xFFFFFFFE, the last one being
    // needed to complete the packet.
    bytes.append("\x01\xFF\xFF\xFF\x07\x00\x00\x00\xFE\xFF\xFF\xFF", 12);
    auto connection = std::make_shared<memory_rconnection>(bytes);
    tessel::decoder_qvsmarker decoder(connection);
    tessel::packet_range packet;
    // Each failed call uses up one stretch, so repeated calls move forward instead of failing on
    // the same bytes. The third call drops the remaining 100 bytes and reaches the packet.
    for (int stretch_number = 0; stretch_number < 2; ++stretch_number)
        tervox_test::expect_tessel_error([&] { decoder.get(packet); },
                                         "decoder_qvsmarker::get: no start word in 262136 bytes");
    decoder.get(packet);
    EXPECT_EQ(tervox_test::words_of(packet), (std::vector<std::uint32_t>{0xFFFFFF01u, 7u}));
}

// Both sides of the chunk header use one definition, so a round trip would pass with
// the fields swapped or big-endian: the bytes are checked as the stream has them.
TEST(ChunkHeader, LengthThenIdEachLittleEndian)
{
    // All four bytes differ, so swapped fields and swapped bytes would both show. The length
    // 0x1234 is stored as 34 12, then the id 0xABCD as CD AB.
    const auto bytes = tessel::chunk_header_bytes({0x1234, 0xABCD});
    EXPECT_EQ(std::string(bytes.data(), bytes.size()), std::string("\x34\x12\xCD\xAB", 4));
    const auto header = tessel::read_chunk_header(bytes.data());
    EXPECT_EQ(header.length, 0x1234);
    EXPECT_EQ(header.chunk_id, 0xABCD);
}
