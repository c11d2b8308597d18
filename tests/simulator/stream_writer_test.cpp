/*
 * Checks the exact bytes that the stream writers hand to their sinks. Small streams are compared
 * with byte strings written out by hand, and larger ones are taken apart again by the sim_test
 * reader and compared packet by packet. Packets travel from a packet_builder or raw words through
 * a single_stream or a multiplex_stream into a sink, which in most tests appends to a local
 * string. The writers buffer, so that string is compared only after finish, which adds an end
 * marker, or flush, which adds none.
 */
#include "simulator/stream_writer.h"

#include "packets/basic_packets.h"
#include "stream_reader.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::string_literals;
using tervox_sim::header_kind;
using tervox_sim::multiplex_stream;
using tervox_sim::packet_builder;
using tervox_sim::single_stream;
using tervox_sim::string_sink;
using tervox_sim::word;
namespace type = tessel::type;

namespace {

// The s suffix keeps the NUL bytes: a std::string built from a plain literal would stop after the
// first byte. The result is 8 + 8 = 16 bytes long.
const std::string preamble = "\x10\x00\x00\x00\x00\x00\x00\x0B"s + "Quorvant";

// Spells bytes as "0B FF " so that a failed comparison prints something readable. The loop
// variable is unsigned because a negative char shifted right by 4 would index before the start of
// digits.
std::string hex(const std::string& s)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string h;
    for (unsigned char c : s) {
        h += digits[c >> 4];
        h += digits[c & 15];
        h += ' ';
    }
    return h;
}

} // namespace

TEST(SingleStream, WritesThePreambleLongHeadersEscapesAndTheEndMarker)
{
    std::string out;
    string_sink sink(out);
    {
        single_stream stream(sink);
        packet_builder shot("laser_shot_2angles");
        // systime shows the low byte going first. The other two values both lie in the range that
        // must be escaped, and 0xFFFFFF00 is the hardest case, being equal to the escape word
        // itself.
        shot.set("systime", 0x04030201u).set("line_angle", 0xFFFFFF7Fu).set("frame_angle", 0xFFFFFF00u);
        stream.write(shot);
        stream.finish();
    }
    const std::string expected = "\x10\x00\x00\x00\x00\x00\x00\x0B"s + "Quorvant" + // single preamble
                                 "\xFF\xFF\xFF\xFF"s + // start word, low byte 255: long header
                                 "\x02\x00\x0A\x00"s + // id 10 << 16 | version 2 (laser_shot_2angles)
                                 "\x01\x02\x03\x04"s + // systime 0x04030201
                                 "\x00\xFF\xFF\xFF"s + // line_angle 0xFFFFFF7F is escaped: the escape word,
                                 "\x80\x00\x00\x00"s + //   then its complement 0x00000080
                                 "\x00\xFF\xFF\xFF"s + // frame_angle 0xFFFFFF00: the escape word,
                                 "\xFF\x00\x00\x00"s + //   then its complement 0x000000FF
                                 "\xFE\xFF\xFF\xFF"s; // end marker: the void start word
    EXPECT_EQ(hex(out), hex(expected));
}

TEST(SingleStream, DefinesShortIdsWithAHeaderPacketAndWritesShortAndVoidHeaders)
{
    std::string out;
    string_sink sink(out);
    single_stream stream(sink);
    // The position in this list sets the short id, counted from 1: echo becomes 1 and
    // laser_shot_2angles becomes 2.
    const std::array<unsigned, 2> types = {type::echo, type::laser_shot_2angles};
    stream.define_short_ids(types, {"TVX", "", "v1"});
    packet_builder echo("echo");
    // Fields narrower than a word share one, and escaping looks at the whole word: echo_flags 5
    // and deviation -1 make 0xFFFF0005, which is below 0xFFFFFF00 and so stays plain although half
    // its bits are set.
    echo.set("range", 1000).set("amplitude", 0x1234).set("reflectance", -2).set("echo_flags", 5).set("deviation", -1);
    stream.write(echo, header_kind::short_id);
    stream.write(type::void_data, {}, header_kind::void_header);
    packet_builder shot("laser_shot_2angles");
    shot.set("systime", 7).set("line_angle", 8).set("frame_angle", 9);
    stream.write(shot, header_kind::short_id);
    // With flush instead of finish the expected bytes hold no end marker; the 0xFFFFFFFE word in
    // them is the void packet written above.
    stream.flush();

    const std::string nul16(16, '\0');
    const std::string expected =
        preamble + "\xFF\xFF\xFF\xFF"s + // long header
        "\x00\x00\x01\x00"s + // id 1, version 0: header
        "TVX"s + std::string(13, '\0') + // header_text_1, NUL-padded to 16 bytes
        nul16 + // header_text_2 empty
        "v1"s + std::string(14, '\0') + // header_text_3
        "\x00\x00\x2A\x00"s + // packet_ids[0]: version 0, id 42 (echo) -> short id 1
        "\x02\x00\x0A\x00"s + // packet_ids[1]: version 2, id 10 -> short id 2
        "\x01\xFF\xFF\xFF"s + // start word of short id 1: echo
        "\xE8\x03\x00\x00"s + // range 1000
        "\x34\x12\xFE\xFF"s + // amplitude 0x1234, reflectance -2 (0xFFFE): below 0xFFFFFF00, not escaped
        "\x05\x00\xFF\xFF"s + // echo_flags 5, deviation -1
        "\xFE\xFF\xFF\xFF"s + // void header, empty body
        "\x02\xFF\xFF\xFF"s + // short id 2: laser_shot_2angles
        "\x07\x00\x00\x00\x08\x00\x00\x00\x09\x00\x00\x00"s; // systime, line_angle, frame_angle
    EXPECT_EQ(hex(out), hex(expected));
    // A result of 0 means that the type has no short id. Asking for a short header for such a type
    // throws, since there is no start word that could stand for it.
    EXPECT_EQ(stream.short_id_of(tessel::catalogue_entry(type::echo)), 1);
    EXPECT_EQ(stream.short_id_of(tessel::catalogue_entry(type::units)), 0);
    EXPECT_THROW(stream.write(packet_builder("units"), header_kind::short_id), std::logic_error);
}

// The second call hands out short id 1 again, so echo loses it to laser_echo, while units keeps
// short id 2 because the shorter list doesn't reach that far.
TEST(SingleStream, ALaterHeaderPacketReplacesOnlyTheShortIdsItNames)
{
    std::string out;
    string_sink sink(out);
    single_stream stream(sink);
    const std::array<unsigned, 2> first = {type::echo, type::units};
    const std::array<unsigned, 1> second = {type::laser_echo};
    stream.define_short_ids(first);
    stream.define_short_ids(second);
    EXPECT_EQ(stream.short_id_of(tessel::catalogue_entry(type::laser_echo)), 1);
    EXPECT_EQ(stream.short_id_of(tessel::catalogue_entry(type::echo)), 0);
    EXPECT_EQ(stream.short_id_of(tessel::catalogue_entry(type::units)), 2);
    // Short id n has the start word 0xFFFFFF00 + n, so a 254th entry would need 0xFFFFFFFE, which
    // is already the void start word. The highest usable short id is therefore 253.
    const std::vector<unsigned> too_many(254, type::echo);
    EXPECT_THROW(stream.define_short_ids(too_many), std::invalid_argument);
}

// Only the first word of the span counts as a start word, so it stays plain although it is above
// 0xFFFFFF00. The complement of an escaped word is at most 0xFF, so it can't be taken for a start
// word or another escape.
TEST(AppendEscaped, KeepsTheStartWordAndEscapesEveryDataWordFromFFFFFF00Up)
{
    std::string out = "x";
    const std::array<word, 6> words = {0xFFFFFF07, 0x00000000, 0xFFFFFEFF, 0xFFFFFF00, 0xFFFFFF01, 0xFFFFFFFF};
    tervox_sim::append_escaped(out, words);
    const std::string expected = "x"s + // what was there stays
                                 "\x07\xFF\xFF\xFF"s + // start word as it stands (short id 7)
                                 "\x00\x00\x00\x00"s + // 0
                                 "\xFF\xFE\xFF\xFF"s + // 0xFFFFFEFF: the highest word that travels plain
                                 "\x00\xFF\xFF\xFF\xFF\x00\x00\x00"s + // 0xFFFFFF00: escape, complement 0x000000FF
                                 "\x00\xFF\xFF\xFF\xFE\x00\x00\x00"s + // 0xFFFFFF01: escape, 0x000000FE
                                 "\x00\xFF\xFF\xFF\x00\x00\x00\x00"s; // 0xFFFFFFFF: escape, 0x00000000
    EXPECT_EQ(hex(out), hex(expected));
}

TEST(MultiplexStream, WritesAnnouncementsChunksOfTheChosenSizeAndEmptyChunks)
{
    std::string out;
    string_sink sink(out);
    {
        // The size 10 makes the 16-byte preamble of each job split into 10 bytes that go out at
        // once and 6 that wait. One 4-byte packet then fills the second chunk exactly.
        multiplex_stream mux(sink, 10);
        // The references must stay usable while more jobs are announced: a is written to after b
        // exists, and both are asked for their ids after c exists.
        auto& a = mux.announce("a", "one"); // chunk id 0
        auto& b = mux.announce(3, "b", "two"); // chosen id 3 (ids 1 and 2 skipped)
        // The empty chunk goes out at once and leaves the 6 waiting bytes of id 0 in place, so the
        // void packet after it still completes a full chunk.
        mux.write_empty_chunk(0);
        a.write(type::void_data, {}, header_kind::void_header);
        auto& c = mux.announce("c", ""); // next id above the highest: 4
        EXPECT_EQ(a.chunk_id(), 0);
        EXPECT_EQ(b.chunk_id(), 3);
        EXPECT_EQ(c.chunk_id(), 4);
        // The end marker of id 0 finds an empty buffer and waits with its 4 bytes, while those of
        // ids 3 and 4 each complete a chunk (6 + 4 = 10). Short chunks are written after these,
        // which is why id 0 comes last.
        mux.finish();
    }
    const std::string preamble_head = preamble.substr(0, 10); // 10 00 00 00 00 00 00 0B "Qu"
    const std::string preamble_tail = preamble.substr(10); // "orvant"
    const std::string end_marker = "\xFE\xFF\xFF\xFF"s;
    const std::string expected = "\x10\x00\x00\x00\x00\x00\x00\x0C"s + "Quorvant" + // multiplex preamble (0C at byte 7)
                                 "\x05\x00\x00\x00"s + "a,one" + // length 5, id 0: announcement "a,one"
                                 "\x0A\x00\x00\x00"s + preamble_head + // id 0 data: its single preamble, first 10 bytes
                                 "\x05\x00\x03\x00"s + "b,two" + // announcement of id 3
                                 "\x0A\x00\x03\x00"s + preamble_head + // id 3 data: first 10 preamble bytes
                                 "\x00\x00\x00\x00"s + // a zero-length chunk of id 0
                                 "\x0A\x00\x00\x00"s + preamble_tail +
                                 end_marker + // id 0: rest of preamble, the void packet
                                 "\x02\x00\x04\x00"s + "c," + // announcement of id 4 with an empty description
                                 "\x0A\x00\x04\x00"s + preamble_head + // id 4 data
                                 "\x0A\x00\x03\x00"s + preamble_tail + end_marker + // finish: id 3 fills a chunk
                                 "\x0A\x00\x04\x00"s + preamble_tail + end_marker + // id 4 fills a chunk
                                 "\x04\x00\x00\x00"s + end_marker; // id 0's end marker in a short last chunk
    EXPECT_EQ(hex(out), hex(expected));
}

TEST(MultiplexStream, InterleavesJobsWrittenInTurnAndKeepsEachJobsPacketsInOrder)
{
    std::string out;
    string_sink sink(out);
    multiplex_stream mux(sink, 64);
    auto& a = mux.announce("scan_a", "first");
    auto& b = mux.announce("scan_b", "second");
    for (word i = 0; i < 100; ++i) {
        packet_builder shot("laser_shot_2angles");
        // line_angle runs from 0xFFFFFFF0 to 0xFFFFFFFF, so each shot carries an escaped word and
        // takes 8 + 4 + 8 + 4 = 24 bytes. A job then holds 16 + 50 * 24 + 4 = 1220 bytes: 19
        // chunks of 64 and one of 4.
        shot.set("systime", i).set("line_angle", 0xFFFFFFF0u + (i % 16)).set("frame_angle", i * 3);
        (i % 2 == 0 ? a : b).write(shot);
    }
    mux.finish();

    const auto s = sim_test::read_multiplexed(out);
    ASSERT_EQ(s.jobs.size(), 2u);
    EXPECT_EQ(s.jobs.at(0).announcement, "scan_a,first");
    EXPECT_EQ(s.jobs.at(1).announcement, "scan_b,second");
    // Full chunks come out as each job's data fills them, so the two ids alternate.
    unsigned switches = 0;
    for (std::size_t i = 1; i < s.chunk_ids.size(); ++i) switches += s.chunk_ids[i] != s.chunk_ids[i - 1];
    EXPECT_GT(switches, 20u);
    // The limit applies to the payload alone; the 4-byte chunk header isn't counted in the length.
    for (std::uint16_t length : s.lengths) EXPECT_LE(length, 64u);
    for (unsigned job = 0; job < 2; ++job) {
        const auto packets = sim_test::job_packets(s.jobs.at(static_cast<std::uint16_t>(job)));
        ASSERT_EQ(packets.size(), 51u); // 50 shots and the end marker
        for (word k = 0; k < 50; ++k) {
            // Job 0 got the even shots and job 1 the odd ones, so packet k maps back to shot 2k +
            // job: packet 3 of job 1 is shot 7. The reader has already undone the escapes, so the
            // plain angle is expected.
            const word i = 2 * k + job;
            EXPECT_EQ(packets[k], (sim_test::packet{0xFFFFFFFF, 0x000A0002, i, 0xFFFFFFF0u + (i % 16), i * 3}));
        }
        EXPECT_EQ(packets.back(), (sim_test::packet{0xFFFFFFFE}));
    }
}

TEST(MultiplexStream, RefusesBadChunkSizesTakenIdsAndOversizedChunks)
{
    std::string out;
    string_sink sink(out);
    // A chunk's length travels in 16 bits, which leaves 1 to 65535 as usable sizes; both
    // neighbours of that range are tried.
    EXPECT_THROW(multiplex_stream(sink, 0), std::invalid_argument);
    EXPECT_THROW(multiplex_stream(sink, 65536), std::invalid_argument);
    multiplex_stream mux(sink, 65535);
    // Taking the highest id also uses up the automatic numbering, which continues above the
    // highest id in use. The announcement without an id therefore throws too.
    mux.announce(65535, "last", "");
    EXPECT_THROW(mux.announce(65535, "again", ""), std::invalid_argument);
    EXPECT_THROW(mux.announce("next", ""), std::invalid_argument);
    EXPECT_THROW(mux.write_raw_chunk(1, std::string(65536, 'x')), std::invalid_argument);
    // The name alone would fit, but the comma after it brings the announcement to 65536 bytes.
    EXPECT_THROW(mux.announce(1, std::string(65535, 'n'), ""), std::invalid_argument);
}

TEST(StreamWriter, RandomPacketsReadBackUnchangedInBothLayouts)
{
    // The fixed seed makes a failure repeatable, as the standard lays down the sequence of
    // mt19937.
    std::mt19937 rng(17);
    std::vector<sim_test::packet> packets;
    for (int i = 0; i < 500; ++i) {
        // Start words run from 0xFFFFFF01 to 0xFFFFFFFF. 0xFFFFFF00 is left out because the reader
        // would take it for an escape.
        sim_test::packet p{static_cast<word>(0xFFFFFF01u + rng() % 255)};
        const unsigned n = rng() % 12;
        // A body has 0 to 11 words, and about a third of them are drawn from 0xFFFFFF00 up. Evenly
        // random words would almost never need an escape.
        for (unsigned k = 0; k < n; ++k)
            p.push_back(static_cast<word>(rng() % 3 == 0 ? 0xFFFFFF00u + rng() % 256 : rng()));
        packets.push_back(p);
    }
    std::string single;
    string_sink single_sink(single);
    single_stream stream(single_sink, true, 100); // small blocks: many sink writes
    for (const auto& p : packets) stream.write_packet(p);
    stream.flush();
    EXPECT_EQ(sim_test::read_single(single), packets);

    // Sizes 1, 3 and 7 cut words and escape pairs across chunks, so the packets come back only if
    // a job's payloads are joined in order first.
    for (std::size_t chunk : {1u, 3u, 7u, 4096u}) {
        std::string mux_bytes;
        string_sink mux_sink(mux_bytes);
        multiplex_stream mux(mux_sink, chunk);
        auto& a = mux.announce("a", "");
        auto& b = mux.announce("b", "");
        for (std::size_t i = 0; i < packets.size(); ++i) (i % 3 == 0 ? b : a).write_packet(packets[i]);
        mux.flush();
        const auto s = sim_test::read_multiplexed(mux_bytes);
        std::vector<sim_test::packet> expected_a, expected_b;
        for (std::size_t i = 0; i < packets.size(); ++i) (i % 3 == 0 ? expected_b : expected_a).push_back(packets[i]);
        EXPECT_EQ(sim_test::job_packets(s.jobs.at(0)), expected_a) << "chunk size " << chunk;
        EXPECT_EQ(sim_test::job_packets(s.jobs.at(1)), expected_b) << "chunk size " << chunk;
        // An announcement is never split: "a," takes 2 bytes even when the chunk size is 1, hence
        // the lower bound of 2.
        for (std::uint16_t length : s.lengths) EXPECT_LE(length, std::max<std::size_t>(chunk, 2));
    }
}

TEST(ByteSinks, FileAndCallbackSinksReceiveTheSameBytesAsAString)
{
    tervox_test::temp_dir dir;
    std::string in_memory;
    std::string from_callback;
    unsigned blocks = 0;
    {
        string_sink memory(in_memory);
        tervox_sim::file_sink file(dir.file("s.qvs"));
        tervox_sim::callback_sink callback([&](std::string_view b) {
            from_callback.append(b);
            ++blocks;
        });
        // The list needs its type spelled out because the three pointers have different types.
        // Each sink gets a stream of its own, and so a full preamble and end marker.
        for (tervox_sim::byte_sink* sink : std::initializer_list<tervox_sim::byte_sink*>{&memory, &file, &callback}) {
            single_stream stream(*sink, true, 256);
            for (word i = 0; i < 1000; ++i) stream.write(type::laser_shot, std::array<word, 1>{i});
            stream.finish();
        }
        // The file has to be closed before it is read back below, or its last bytes might not have
        // arrived.
        file.close();
    }
    // Each packet is a long header of 8 bytes and one plain word, as no value up to 999 needs an
    // escape: 16 + 12000 + 4 = 12020 bytes. In blocks of about 256 bytes that takes some 47
    // callback calls, well above the 10 asked for below.
    EXPECT_EQ(in_memory.size(), 16u + 1000 * 12 + 4);
    EXPECT_EQ(tervox_test::read_file(dir.file("s.qvs")), in_memory);
    EXPECT_EQ(from_callback, in_memory);
    EXPECT_GT(blocks, 10u);
    EXPECT_THROW(tervox_sim::file_sink(dir.file("no/such/folder/x.qvs")), std::runtime_error);
}
