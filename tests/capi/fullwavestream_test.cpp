// The full-waveform stream through the exported functions only, from a file and
// from tervox-serve over kelm.

#include "capi_helpers.h"

#include "simulator/stream_writer.h"
#include "support/temp_dir.h"
#ifdef TERVOX_TEST_WITH_SERVE
#include "support/tool_process.h"
#endif

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace tervox_test;
using capi_test::last_error;
using tervox_sim::header_kind;
using tervox_sim::packet_builder;

namespace {

bool ends_with(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The body of a wfm_dg_lp or wfm_dg_hp packet: baseline 160 (level 10), window
// offset 3, then the samples two to a word, the first in the low half.
std::vector<tervox_sim::word> waveform_body(const std::vector<std::uint16_t>& samples)
{
    std::vector<tervox_sim::word> body{0, 160, 3};
    for (std::size_t i = 0; i < samples.size(); i += 2) {
        const std::uint32_t high = i + 1 < samples.size() ? samples[i + 1] : 0;
        body.push_back(samples[i] | high << 16);
    }
    return body;
}

// A scan of 300 shots in frames of 50, each shot with its low- and high-power
// waveform and one echo, in short-id packets after a header. Waveforms of 600
// samples wrap the decoder's ring and its headroom again and again; one of 2400
// samples is larger than the ring. Samples 0xFFxx in the upper half of a word make
// data words that travel escaped.
std::string full_waveform_scan()
{
    std::string bytes;
    tervox_sim::string_sink sink(bytes);
    tervox_sim::single_stream s(sink);
    const unsigned short_types[] = {tessel::type::wfm_dg_lp, tessel::type::wfm_dg_hp, tessel::type::laser_shot_2angles,
                                    tessel::type::laser_echo};
    s.define_short_ids(short_types);
    s.write(packet_builder("units")
                .set("range_unit", 0.001f)
                .set("line_circle_count", 360000u)
                .set("frame_circle_count", 360000u)
                .set("time_unit", 1e-6f));
    s.write(packet_builder("range_calc").set("range_per_sample", 0.25f).set("amplitude_divisor", 4096u));
    for (std::uint32_t shot = 0; shot < 300; ++shot) {
        std::vector<std::uint16_t> samples(shot == 150 ? 2400 : 600, 100);
        samples[41 + shot % 7] = 0xFFF0;
        samples[301] = 0xFF00;
        const auto body = waveform_body(samples);
        s.write(tessel::type::wfm_dg_lp, body, header_kind::short_id);
        s.write(tessel::type::wfm_dg_hp, body, header_kind::short_id);
        s.write(packet_builder("laser_shot_2angles")
                    .set("systime", 1000 * shot)
                    .set("line_angle", 10 * shot)
                    .set("frame_angle", 5 * shot),
                header_kind::short_id);
        s.write(packet_builder("laser_echo").set("range", 1000 + shot).set("amplitude", 200u), header_kind::short_id);
        if (shot % 50 == 49) s.write(packet_builder("frame_stop"));
    }
    s.finish();
    return bytes;
}

const std::string& scan_bytes()
{
    static const std::string bytes = full_waveform_scan();
    return bytes;
}

// Where a test's stream comes from.
enum class transport { file, kelm_chunked, kelm_plain };

std::string transport_name(const testing::TestParamInfo<transport>& info)
{
    switch (info.param) {
    case transport::file:
        return "file";
    case transport::kelm_chunked:
        return "kelm_chunked";
    case transport::kelm_plain:
        return "kelm_plain";
    }
    return "unknown";
}

class fullwavestream_capi : public testing::TestWithParam<transport> {
protected:
    // The URI of a stream of these bytes: the file itself, or a tervox-serve that
    // serves it to one client (in chunks of 1001 bytes, which split words).
    std::string stream_uri(const std::string& bytes)
    {
        const std::string path = dir_.file("stream" + std::to_string(streams_++) + ".kxt");
        write_file(path, bytes);
        if (GetParam() == transport::file) return path;
#ifdef TERVOX_TEST_WITH_SERVE
        std::vector<std::string> arguments{"--port", "0", "--clients", "1", "--time-limit", "60"};
        if (GetParam() == transport::kelm_plain) {
            arguments.insert(arguments.end(), {"--encoding", "plain"});
        } else {
            arguments.insert(arguments.end(), {"--encoding", "chunked", "--chunk-size", "1001"});
        }
        arguments.push_back(path);
        servers_.push_back(std::make_unique<tool_process>("tervox-serve", arguments));
        const std::string line = servers_.back()->read_line();
        const std::string prefix = "tervox-serve: listening on ";
        if (line.rfind(prefix, 0) != 0) ADD_FAILURE() << "tervox-serve said: " << line;
        return "kelm://" + line.substr(std::min(prefix.size(), line.size())) + "/current";
#else
        return path;
#endif
    }

    void SetUp() override
    {
#ifndef TERVOX_TEST_WITH_SERVE
        if (GetParam() != transport::file) GTEST_SKIP() << "built without tervox-serve";
#endif
    }

    fullwavestream_handle open_ok(const std::string& bytes)
    {
        fullwavestream_handle h = nullptr;
        EXPECT_EQ(tervox_fullwavestream_open(stream_uri(bytes).c_str(), &h), 0) << last_error();
        EXPECT_NE(h, nullptr);
        return h;
    }

    temp_dir dir_;
    int streams_ = 0;
#ifdef TERVOX_TEST_WITH_SERVE
    std::vector<std::unique_ptr<tool_process>> servers_;
#endif
};

INSTANTIATE_TEST_SUITE_P(over, fullwavestream_capi,
                         testing::Values(transport::file, transport::kelm_chunked, transport::kelm_plain),
                         transport_name);

// Each shot completes the record of the waveforms before it: a read returns after
// the records asked for, and the next one reads on from there, so that reads of one
// record at a time, of a few, or of all at once count the same 300 records.
TEST_P(fullwavestream_capi, reads_return_after_the_records_asked_for)
{
    for (const std::uint32_t want : {1u, 7u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(testing::Message() << "want " << want);
        fullwavestream_handle h = open_ok(scan_bytes());
        std::uint64_t records = 0, reads = 0;
        for (;;) {
            std::uint32_t got = 77;
            ASSERT_EQ(tervox_fullwavestream_read(h, want, &got), 0) << last_error();
            if (got == 0) break;
            ++reads;
            records += got;
            // Only the last read may end short, at the end of the input.
            if (got < want) {
                EXPECT_EQ(records, 300u);
            }
        }
        EXPECT_EQ(records, 300u);
        EXPECT_EQ(reads, (299 + std::uint64_t{want}) / want);
        // At the end every read returns 0 at once: it must not ask the decoder again,
        // which would fail beyond the end of the input.
        for (int i = 0; i < 2; ++i) {
            std::uint32_t got = 77;
            EXPECT_EQ(tervox_fullwavestream_read(h, 1000, &got), 0) << last_error();
            EXPECT_EQ(got, 0u);
        }
        EXPECT_EQ(tervox_fullwavestream_close(h), 0);
    }
}

TEST_P(fullwavestream_capi, stream_of_only_the_preamble)
{
    fullwavestream_handle h = open_ok(std::string(tervox_sim::single_preamble));
    std::uint32_t got = 77;
    EXPECT_EQ(tervox_fullwavestream_read(h, 1, &got), 0) << last_error();
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(tervox_fullwavestream_read(h, 1, &got), 0) << last_error();
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(tervox_fullwavestream_close(h), 0);
}

// A read of 0 records touches nothing; the failure at the end of this stream comes
// with the read that reaches it (when the decoder takes in the last bytes).
TEST_P(fullwavestream_capi, unaligned_end_reaches_the_caller)
{
    fullwavestream_handle h = open_ok(scan_bytes() + "\x01\x02");
    std::uint32_t got = 77;
    EXPECT_EQ(tervox_fullwavestream_read(h, 0, &got), 0);
    EXPECT_EQ(got, 0u);
    got = 77;
    EXPECT_EQ(tervox_fullwavestream_read(h, 0xFFFFFFFFu, &got), -1);
    EXPECT_EQ(got, 77u); // not written on failure
    const std::string message = last_error();
    // The message as thrown: the build prefix, no stream position appended.
    EXPECT_TRUE(ends_with(message, " : Connection ended unaligned.")) << message;
    EXPECT_EQ(message.rfind("orvalis : 520M : x86_windows_vc90 : ", 0), 0u) << message;
    EXPECT_EQ(tervox_fullwavestream_close(h), 0);
}

TEST_P(fullwavestream_capi, bad_preamble_fails_the_open)
{
    std::string wrong = scan_bytes();
    wrong[8] = 'q'; // "quorvant"
    const std::string cases[] = {wrong, std::string(tervox_sim::multiplex_preamble) + scan_bytes().substr(16),
                                 scan_bytes().substr(0, 12), ""};
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(testing::Message() << bytes.size() << " bytes");
        fullwavestream_handle h = reinterpret_cast<fullwavestream_handle>(1);
        EXPECT_EQ(tervox_fullwavestream_open(stream_uri(bytes).c_str(), &h), -1);
        EXPECT_EQ(h, nullptr);
        const std::string message = last_error();
        EXPECT_TRUE(ends_with(message, " : Bad preamble.")) << message;
    }
}

TEST_P(fullwavestream_capi, packet_errors_reach_the_caller_unchanged)
{
    // A wfm_dg_lp body of two words is shorter than the part before its samples.
    std::string bytes;
    tervox_sim::string_sink sink(bytes);
    tervox_sim::single_stream s(sink);
    const tervox_sim::word body[] = {0, 0};
    s.write(tessel::type::wfm_dg_lp, body);
    s.finish();
    fullwavestream_handle h = open_ok(bytes);
    std::uint32_t got = 77;
    EXPECT_EQ(tervox_fullwavestream_read(h, 1, &got), -1);
    EXPECT_EQ(last_error(), "Missing data for sequence.");
    EXPECT_EQ(tervox_fullwavestream_close(h), 0);
}

// Both calls return -1. A file then fails the read that needs more of it than the
// decoder holds; a kelm stream ends at the next packet boundary, so the reads end
// without error, with at most the records that arrived before it.
TEST_P(fullwavestream_capi, cancel_then_read)
{
    fullwavestream_handle h = open_ok(scan_bytes());
    EXPECT_EQ(tervox_fullwavestream_cancel(h), -1);
    std::uint32_t got = 77;
    if (GetParam() == transport::file) {
        EXPECT_EQ(tervox_fullwavestream_cancel(h), -1);
        EXPECT_EQ(tervox_fullwavestream_read(h, 0xFFFFFFFFu, &got), -1);
        EXPECT_EQ(got, 77u);
        EXPECT_NE(last_error().find("Operation canceled"), std::string::npos) << last_error();
    } else {
        EXPECT_EQ(tervox_fullwavestream_read(h, 1000, &got), 0) << last_error();
        EXPECT_LE(got, 300u);
        EXPECT_EQ(tervox_fullwavestream_read(h, 1000, &got), 0) << last_error();
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(tervox_fullwavestream_cancel(h), -1);
    }
    EXPECT_EQ(tervox_fullwavestream_close(h), 0);
}

TEST(fullwavestream_capi_open, failures_leave_a_null_handle)
{
    temp_dir dir;
    fullwavestream_handle h = reinterpret_cast<fullwavestream_handle>(1);
    EXPECT_EQ(tervox_fullwavestream_open(dir.file("missing.kxt").c_str(), &h), -1);
    EXPECT_EQ(h, nullptr);
    EXPECT_NE(last_error().find("missing.kxt"), std::string::npos) << last_error();

    h = reinterpret_cast<fullwavestream_handle>(1);
    EXPECT_EQ(tervox_fullwavestream_open("kelm://:20002/current", &h), -1);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(last_error(), "Invalid address/service syntax.");

    h = reinterpret_cast<fullwavestream_handle>(1);
    EXPECT_EQ(tervox_fullwavestream_open(nullptr, &h), -1);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(tervox_fullwavestream_close(nullptr), 0);
}

} // namespace
