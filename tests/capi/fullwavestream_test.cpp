// The full-waveform stream through the exported functions only.

#include "tervox.h"

#include "capi/kxt_stream.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

using namespace tervox_test;

namespace {

std::string last_error()
{
    char text[1024];
    std::uint32_t length = 0;
    tervox_get_last_error(text, sizeof text, &length);
    return text;
}

bool ends_with(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A scan of a few hundred shots, each with its low- and high-power waveform and
// an echo, in frames. Waveforms of 600 samples wrap the decoder's ring and its
// headroom again and again; one of 2400 samples is larger than the ring. Samples
// 0xFFxx in the upper half of a word make data words that travel escaped.
kxt_stream full_waveform_scan()
{
    kxt_stream s;
    s.packet(2, 0, {float_word(0.001f), 360000, 360000, float_word(1e-6f)});  // units
    s.packet(50005, 0, {float_word(0.25f), 0, 0, 4096, 0});                  // range_calc
    for (std::uint32_t shot = 0; shot < 300; ++shot) {
        std::vector<std::uint16_t> samples(shot == 150 ? 2400 : 600, 100);
        samples[41 + shot % 7] = 0xFFF0;
        samples[301] = 0xFF00;
        s.packet(50003, 0, waveform_body(160, 3, samples));  // wfm_dg_lp
        s.packet(50002, 0, waveform_body(160, 3, samples));  // wfm_dg_hp
        s.packet(10, 2, {1000 * shot, 10 * shot, 5 * shot});  // laser_shot_2angles
        s.packet(11, 0, {1000 + shot, 200});                  // laser_echo
        if (shot % 50 == 49) s.packet(15, 0, {});             // frame_stop
    }
    return s;
}

class fullwavestream_capi : public testing::Test {
protected:
    std::string stream_file(const std::string& bytes)
    {
        const std::string path = dir_.file("stream.kxt");
        write_file(path, bytes);
        return path;
    }

    fullwavestream_handle open_ok(const std::string& path)
    {
        fullwavestream_handle h = nullptr;
        EXPECT_EQ(tervox_fullwavestream_open(path.c_str(), &h), 0) << last_error();
        EXPECT_NE(h, nullptr);
        return h;
    }

    temp_dir dir_;
};

TEST_F(fullwavestream_capi, whole_stream_read_to_its_end)
{
    fullwavestream_handle h = open_ok(stream_file(full_waveform_scan().bytes()));
    std::uint32_t got = 77;
    EXPECT_EQ(tervox_fullwavestream_read(h, 1, &got), 0) << last_error();
    EXPECT_EQ(got, 0u);
    // At the end every read returns 0 at once: it must not ask the decoder again.
    for (int i = 0; i < 2; ++i) {
        got = 77;
        EXPECT_EQ(tervox_fullwavestream_read(h, 1000, &got), 0) << last_error();
        EXPECT_EQ(got, 0u);
    }
    EXPECT_EQ(tervox_fullwavestream_close(h), 0);
}

TEST_F(fullwavestream_capi, stream_of_only_the_preamble)
{
    fullwavestream_handle h = open_ok(stream_file(kxt_stream().bytes()));
    std::uint32_t got = 77;
    EXPECT_EQ(tervox_fullwavestream_read(h, 1, &got), 0) << last_error();
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(tervox_fullwavestream_read(h, 1, &got), 0) << last_error();
    EXPECT_EQ(got, 0u);
    tervox_fullwavestream_close(h);
}

// A read of 0 records touches nothing: the failure at the end of this stream
// comes only with the first read that asks for a record.
TEST_F(fullwavestream_capi, unaligned_end_reaches_the_caller)
{
    std::string bytes = full_waveform_scan().bytes();
    bytes += "\x01\x02";
    fullwavestream_handle h = open_ok(stream_file(bytes));
    std::uint32_t got = 77;
    EXPECT_EQ(tervox_fullwavestream_read(h, 0, &got), 0);
    EXPECT_EQ(got, 0u);
    got = 77;
    EXPECT_EQ(tervox_fullwavestream_read(h, 1, &got), -1);
    EXPECT_EQ(got, 77u);  // not written on failure
    const std::string message = last_error();
    // The message as thrown: the build prefix, no stream position appended.
    EXPECT_TRUE(ends_with(message, " : Connection ended unaligned.")) << message;
    EXPECT_EQ(message.rfind("orvalis : 520M : x86_windows_vc90 : ", 0), 0u) << message;
    EXPECT_EQ(tervox_fullwavestream_close(h), 0);
}

TEST_F(fullwavestream_capi, bad_preamble_fails_the_open)
{
    std::string wrong = full_waveform_scan().bytes();
    wrong[8] = 'q';  // "quorvant"
    const std::string cases[] = {wrong, kxt_stream().bytes().substr(0, 12), ""};
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        fullwavestream_handle h = reinterpret_cast<fullwavestream_handle>(1);
        EXPECT_EQ(tervox_fullwavestream_open(stream_file(bytes).c_str(), &h), -1);
        EXPECT_EQ(h, nullptr);
        const std::string message = last_error();
        EXPECT_TRUE(ends_with(message, " : Bad preamble.")) << message;
    }
}

TEST_F(fullwavestream_capi, packet_errors_reach_the_caller_unchanged)
{
    // A wfm_dg_lp body of two words is shorter than the part before its samples.
    kxt_stream s;
    s.packet(50003, 0, {0, 0});
    fullwavestream_handle h = open_ok(stream_file(s.bytes()));
    std::uint32_t got = 77;
    EXPECT_EQ(tervox_fullwavestream_read(h, 1, &got), -1);
    EXPECT_EQ(last_error(), "Missing data for sequence.");
    tervox_fullwavestream_close(h);
}

TEST_F(fullwavestream_capi, open_failures_leave_a_null_handle)
{
    fullwavestream_handle h = reinterpret_cast<fullwavestream_handle>(1);
    EXPECT_EQ(tervox_fullwavestream_open(dir_.file("missing.kxt").c_str(), &h), -1);
    EXPECT_EQ(h, nullptr);
    EXPECT_FALSE(last_error().empty());

    h = reinterpret_cast<fullwavestream_handle>(1);
    EXPECT_EQ(tervox_fullwavestream_open(nullptr, &h), -1);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(tervox_fullwavestream_close(nullptr), 0);
}

TEST_F(fullwavestream_capi, cancel_returns_minus_one_every_time)
{
    fullwavestream_handle h = open_ok(stream_file(full_waveform_scan().bytes()));
    EXPECT_EQ(tervox_fullwavestream_cancel(h), -1);  // cancel
    EXPECT_EQ(tervox_fullwavestream_cancel(h), -1);  // abort
    // A file connection fails its next read once cancelled.
    std::uint32_t got = 77;
    EXPECT_EQ(tervox_fullwavestream_read(h, 1, &got), -1);
    EXPECT_NE(last_error().find("Operation canceled"), std::string::npos) << last_error();
    EXPECT_EQ(tervox_fullwavestream_close(h), 0);
}

} // namespace
