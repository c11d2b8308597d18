// The kelm protocol's lines, as the client reads and the server writes them,
// without a socket.

#include "connection/kelm_protocol.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace kelm = tessel::kelm;

namespace {

// Takes a plain function pointer, so each parser needs a wrapper of this signature that drops its
// result. Only std::runtime_error is turned into text.
std::string failure_of(void (*read)(const std::string&), const std::string& line)
{
    try {
        read(line);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no failure";
}

void read_status(const std::string& line) { kelm::parse_status(line); }
void read_chunk_header(const std::string& line) { kelm::parse_chunk_header(line); }

} // namespace

TEST(KelmProtocol, RequestLinesAskForTheStreamAndResumePoint)
{
    // The keys are given out of order on purpose: the line lists them sorted. The resume point's
    // two keys are sorted in among them, and a null resume point adds none.
    const tessel::parameter_map parameters{{"format", "kxt"}, {"encoding", "chunked"}};
    EXPECT_EQ(kelm::request_line("CURRENT", parameters, nullptr), "CURRENT encoding=chunked; format=kxt\n");
    const kelm::continuation_point resume{"c4096", 17};
    EXPECT_EQ(kelm::request_line("FILE", parameters, &resume),
              "FILE continuation-offset=17; continuation-token=c4096; encoding=chunked; format=kxt\n");
    EXPECT_EQ(kelm::acknowledge_line("a3"), "ACKNOWLEDGE acknowledge-token=a3\n");
}

// The split is at the first colon, so "a:b:3" leaves "b:3" for the offset, which starts with no
// digit and gives 0. Text without a colon yields an empty token, not the text itself. None of
// these forms throws.
TEST(KelmProtocol, ContinuationTextIsTokenColonOffset)
{
    const struct {
        std::string text, token;
        std::uint64_t offset;
    } cases[] = {
        {"c100:25", "c100", 25},
        {"tok:", "tok", 0},
        {"a:b:3", "a", 0}, // the offset is read up to its first non-digit
        {"t:99999999999999999999999", "t", UINT64_MAX}, // saturates
        {"no colon", "", 0},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        const kelm::continuation_point at = kelm::parse_continuation(c.text);
        EXPECT_EQ(at.token, c.token) << c.text;
        EXPECT_EQ(at.offset, c.offset) << c.text;
    }
}

TEST(KelmProtocol, StatusLinesWrittenByTheServerAreReadByTheClient)
{
    const kelm::continuation_point resumed{"c8", 5};
    // The space in the id must survive the round trip, so a value ends at the semicolon or the
    // line end and not at a space.
    const std::string line = kelm::status_line("ACTUAL", kelm::chunked_encoding, "scan 7", &resumed);
    EXPECT_EQ(line, "ACTUAL continuation-offset=5; continuation-token=c8; encoding=chunked; id=scan 7\n");
    const kelm::stream_status status = kelm::parse_status(line);
    EXPECT_TRUE(status.chunked);
    EXPECT_EQ(status.id, "scan 7");
    EXPECT_EQ(status.continuation_token, "c8");
    // The status keeps the offset as text, while continuation_point holds a number.
    EXPECT_EQ(status.continuation_offset, "5");

    // An empty id and a null resume point are read back as empty strings.
    const kelm::stream_status plain = kelm::parse_status(kelm::status_line("FILE", kelm::plain_encoding, "", nullptr));
    EXPECT_FALSE(plain.chunked);
    EXPECT_EQ(plain.id, "");
    EXPECT_EQ(plain.continuation_token, "");
}

TEST(KelmProtocol, StatusLinesThatAreNoStreamFailWithTheirReason)
{
    // A server's error-text becomes the whole failure message, with control characters escaped:
    // the byte 7 comes out as the four characters \x07. An encoding has no default, so leaving it
    // out fails just as an unknown one does.
    const struct {
        std::string line, failure;
    } cases[] = {
        {kelm::error_line("Stream not available"), "Stream not available"},
        {"ERROR\n", "kelm_rconnection: the server reported an error instead of a stream and gave no error-text"},
        {"ERROR error-text=bell\x07\n", "bell\\x07"},
        {"HELLO encoding=plain\n", "Unexpected server status: HELLO"},
        {"", "Unexpected server status: "},
        {"CURRENT encoding=zip\n", "Unknown encoding!"},
        {"CURRENT id=x\n", "Unknown encoding!"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure_of(read_status, c.line), c.failure) << c.line;
}

TEST(KelmProtocol, ChunkHeadersWrittenByTheServerAreReadByTheClient)
{
    // The tokens are opaque here; what matters is that they and the size come back as written.
    const std::string line = kelm::chunk_header_line(65536, std::string("a4"), std::string("c262144"));
    EXPECT_EQ(line, "65536 acknowledge-token=a4; continuation-token=c262144\n");
    const kelm::chunk_header header = kelm::parse_chunk_header(line);
    EXPECT_FALSE(header.end);
    EXPECT_EQ(header.size, 65536u);
    EXPECT_EQ(header.acknowledge_token, "a4");
    EXPECT_EQ(header.continuation_token, "c262144");

    // A chunk of size 0 is still a chunk, not the end of the stream; only the EOF line sets end.
    // Tokens not given come back as absent, not as empty strings.
    const kelm::chunk_header empty = kelm::parse_chunk_header(kelm::chunk_header_line(0, {}, {}));
    EXPECT_EQ(empty.size, 0u);
    EXPECT_FALSE(empty.acknowledge_token);
    EXPECT_FALSE(empty.continuation_token);
    EXPECT_EQ(kelm::parse_chunk_header("7;x=1\r\n").size, 7u); // digits lead the word
    EXPECT_TRUE(kelm::parse_chunk_header(kelm::end_line()).end);
    EXPECT_EQ(kelm::end_line(), "EOF\n");
}

TEST(KelmProtocol, ChunkHeadersThatAreNoChunkFail)
{
    // The size must fit 32 bits: 4294967296 is 2^32 and is refused, while 4294967295, checked
    // after the loop, is the largest accepted. In the "data" row the line end is dropped before
    // the rest is escaped.
    const struct {
        std::string line, failure;
    } cases[] = {
        {kelm::error_line("disk full"), "disk full"},
        {"ERROR\n", "kelm_rconnection: the server reported an error in place of a chunk and gave no error-text"},
        // The line as it came, escaped, not a status word.
        {"data\x01\r\n", "a line that is no chunk header (no size, \"EOF\" or \"ERROR\"): data\\x01"},
        {"4294967296\n", "kelm_rconnection: chunk size out of range: 4294967296"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure_of(read_chunk_header, c.line), c.failure) << c.line;
    EXPECT_EQ(kelm::parse_chunk_header("4294967295\n").size, 4294967295u);
}
