// Both decoders reading stream files through the real file connection.

#include "connection/file_rconnection.h"
#include "framing/decoder_kxtmarker.h"
#include "framing/decoder_qvsmarker.h"

#include "decoder_test_support.h"
#include "simulator/stream_encoding.h"
#include "stream_bytes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace tessel;
using namespace tervox_test;

namespace {

// Packets of growing length whose data words run through the escape range.
std::vector<words> sample_packets()
{
    std::vector<words> packets;
    // The counter starts 512 below the wrap to 0, so the data words climb through 0xFFFFFF00 to
    // 0xFFFFFFFF between packets 23 and 32, then go on from 0.
    std::uint32_t counter = 0xFFFFFE00u;
    for (std::uint32_t i = 0; i < 3000; ++i) {
        // The remainder keeps start words within 0xFFFFFF01 to 0xFFFFFFFD, so the closing
        // 0xFFFFFFFE of the Qvs test differs from each of them.
        words p{0xFFFFFF01u + i % 253};
        // When i is a multiple of 97 the packet is its start word alone.
        for (std::uint32_t k = 0; k < i % 97; ++k) p.push_back(counter++);
        packets.push_back(p);
    }
    return packets;
}

std::string escaped(const std::vector<words>& packets)
{
    std::string bytes;
    for (const auto& p : packets) tervox_sim::append_escaped(bytes, p);
    return bytes;
}

std::shared_ptr<file_rconnection> open_file(const std::string& path)
{
    auto connection = std::make_shared<file_rconnection>("file:" + path);
    connection->open();
    return connection;
}

TEST(FileDecoding, TheKxtDecoderReadsAStreamFile)
{
    // Declared first, so it is destroyed after the decoder that reads a file inside it.
    const temp_dir dir;
    const auto packets = sample_packets();
    const std::string path = dir.file("scan.kxt");
    write_file(path, single_preamble_text + escaped(packets));

    decoder_kxtmarker decoder(open_file(path), 1024, 340, true);
    std::vector<words> decoded;
    packet_range p;
    // A get may leave p empty before the end, so end_reported alone stops the loop.
    for (decoder.get(p); !decoder.end_reported(); decoder.get(p))
        if (!p.empty()) decoded.push_back(words_of(p));
    // No start word follows the last packet in this file, so equality also needs the end of input
    // to complete it.
    EXPECT_EQ(decoded, packets);
    expect_tessel_error([&] { decoder.get(p); }, "Attempt to read beyond end of input.");
}

TEST(FileDecoding, AKxtFileCutInsideAWordEndsUnaligned)
{
    const temp_dir dir;
    const std::string path = dir.file("cut.kxt");
    write_file(path, single_preamble_text + escaped(sample_packets()) + "\x01\x02");
    decoder_kxtmarker decoder(open_file(path), 1024, 340, true);
    packet_range p;
    expect_tessel_error(
        [&] {
            // The bound exceeds the 3000 packets, and the expected exception leaves the loop
            // early.
            for (int i = 0; i < 4000; ++i) decoder.get(p);
        },
        "Connection ended unaligned.");
}

TEST(FileDecoding, TheQvsDecoderReadsASingleLayoutFileAsJobKxt)
{
    const temp_dir dir;
    auto packets = sample_packets();
    const std::string path = dir.file("scan.qvs");
    const std::string bytes = single_preamble_text + escaped(packets) + word_bytes({0xFFFFFFFEu});
    write_file(path, bytes);

    decoder_qvsmarker decoder(open_file(path));
    std::vector<words> decoded;
    packet_range p;
    // Empty ranges are not skipped here: one would add an empty entry and break the comparison.
    for (decoder.get(p); !decoder.end_reported(); decoder.get(p)) decoded.push_back(words_of(p));
    packets.push_back({0xFFFFFFFEu});
    EXPECT_EQ(decoded, packets);
    EXPECT_EQ(decoder.position(), bytes.size());
    EXPECT_EQ(decoder.job_names().at(0), "kxt");
    // The description of the one job is the stream name: the path without its extension.
    EXPECT_EQ(decoder.job_descriptions().at(0), dir.file("scan"));
}

TEST(FileDecoding, TheQvsDecoderReadsAMultiplexedFile)
{
    const temp_dir dir;
    const std::string path = dir.file("jobs.qvs");
    // The words are written raw, so the escape pair 0xFFFFFF00, 0 is spelled out; it decodes to
    // the single data word 0xFFFFFFFF.
    const std::string data = single_preamble_text + word_bytes({0xFFFFFF05u, 0xFFFFFF00u, 0u, 9u, 0xFFFFFF06u});
    // The first chunk of id 300 announces the job, with its name before the comma; the next two
    // carry its data, cut after 21 bytes.
    write_file(path, multiplex_preamble_text + chunk(300, "north,first") + chunk(300, data.substr(0, 21)) +
                         chunk(300, data.substr(21)));
    decoder_qvsmarker decoder(open_file(path));
    packet_range p;
    EXPECT_EQ(decoder.get(p), 0);
    EXPECT_EQ(words_of(p), (words{0xFFFFFF05u, 0xFFFFFFFFu, 9u}));
    EXPECT_EQ(decoder.get(p), 0);
    // The start word that completed the first packet comes out alone once the input ends.
    EXPECT_EQ(words_of(p), (words{0xFFFFFF06u}));
    decoder.get(p);
    EXPECT_TRUE(decoder.end_reported());
    EXPECT_EQ(decoder.job_names().at(0), "north");
}

} // namespace
