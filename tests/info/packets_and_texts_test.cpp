// What tervox-info reports of packets outside the catalogue, of texts that JSON must
// escape, and its text output and command line.

#include "info_run.h"

#include "framing/stream_bytes.h"

#include "simulator/scanner_simulator.h"
#include "simulator/stream_writer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

using namespace info_test;

namespace {

tervox_sim::scanner_config tiny_room()
{
    tervox_sim::scanner_config c = small_room();
    c.frames = 1;
    c.lines_per_frame = 4;
    return c;
}

} // namespace

// Packets of ids that the catalogue does not hold are counted by id and version,
// after a scan whose own figures they leave alone.
TEST(InfoPackets, UnknownPacketsAreCountedByIdAndVersion)
{
    tervox_test::temp_dir dir;
    std::string bytes = tervox_sim::simulate_to_string(tiny_room());
    tervox_sim::string_sink sink(bytes);
    {
        tervox_sim::single_stream more(sink, false);
        const std::array<tervox_sim::word, 2> body{7, 8};
        for (int i = 0; i < 3; ++i) more.write(tessel::id_version{4000, 2}, body);
        more.write(tessel::id_version{4001, 0}, body);
        more.finish();
    }
    tervox_test::write_file(dir.file("unknown.qvs"), bytes);

    const info_run run = run_info_json({dir.file("unknown.qvs")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const json& j = job(run.object, 0);
    std::vector<std::array<std::uint64_t, 3>> unknown;
    for (const auto& [unused, u] : j.get_child("unknown_packets"))
        unknown.push_back({count(u, "id"), count(u, "version"), count(u, "count")});
    const std::vector<std::array<std::uint64_t, 3>> expected{{4000, 2, 3}, {4001, 0, 1}};
    EXPECT_EQ(unknown, expected);
    EXPECT_EQ(j.get_child("packets").count("unknown"), 0u);
    EXPECT_EQ(count(j, "packets.void_data"), 2u); // both end markers
}

// Texts from a stream may hold quotes, backslashes, control characters and bytes
// that are not UTF-8: the JSON stays valid and reads back as the same text, a stray
// byte as the code point of its value.
TEST(InfoPackets, HeaderTextsAreEscapedInJson)
{
    tervox_test::temp_dir dir;
    std::string bytes;
    tervox_sim::string_sink sink(bytes);
    {
        tervox_sim::single_stream stream(sink);
        stream.define_short_ids(std::span<const tessel::id_version>(),
                                {"say \"hi\"", "back\\slash\ttab\x01", "caf\xc3\xa9 \xff"});
        stream.finish();
    }
    tervox_test::write_file(dir.file("texts.qvs"), bytes);

    const info_run run = run_info_json({dir.file("texts.qvs")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const json& texts = job(run.object, 0).get_child("header_texts");
    EXPECT_EQ(texts.get<std::string>("instrument_type"), "say \"hi\"");
    EXPECT_EQ(texts.get<std::string>("serial_number"), "back\\slash\ttab\x01");
    EXPECT_EQ(texts.get<std::string>("software"), "caf\xc3\xa9 \xc3\xbf");
    // A stream without units, geometry or points has null for them.
    for (const char* none : {"units", "geometry", "time", "bounds"})
        EXPECT_EQ(job(run.object, 0).get<std::string>(none), "null") << none;
}

TEST(InfoText, TheTextNamesEachJobAndWhereReadingStopped)
{
    tervox_test::temp_dir dir;
    tervox_sim::scanner_config c = tiny_room();
    c.jobs = 2;
    std::string bytes = tervox_sim::simulate_to_string(c);
    bytes.resize(bytes.size() - 3);
    tervox_test::write_file(dir.file("two.qvs"), bytes);

    const tervox_test::tool_result run = tervox_test::run_tool("tervox-info", {dir.file("two.qvs")});
    EXPECT_EQ(run.exit_code, 1);
    for (const std::string& line :
         std::vector<std::string>{"jobs:         2\n", "job 0:        scan1 (simulated scan 1 of 2)\n",
                                  "job 1:        scan2 (simulated scan 2 of 2)\n", "  instrument:   tervox-sim\n",
                                  "  serial:       serial 1001\n", "  frames:       1 (1 ended)\n",
                                  "read:         " + std::to_string(bytes.size()) + " bytes of " +
                                      std::to_string(bytes.size()) + ", failure\n",
                                  "failure:      after " + std::to_string(bytes.size()) + " bytes: "})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\nin:\n" << run.out;
}

TEST(InfoCommandLine, BadCommandLinesFailWithUsageStatus)
{
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"--json"}, {"a.qvs", "b.qvs"}, {"--frames", "a.qvs"}}) {
        const tervox_test::tool_result run = tervox_test::run_tool("tervox-info", arguments);
        EXPECT_EQ(run.exit_code, 2) << run.err;
        EXPECT_NE(run.err.find("Try 'tervox-info --help'"), std::string::npos) << run.err;
    }
    const tervox_test::tool_result help = tervox_test::run_tool("tervox-info", {"--help"});
    EXPECT_EQ(help.exit_code, 0);
    for (const char* option : {"--json", "--keep-going", "--progress", "--quiet"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

// A job may be announced and send nothing: it is listed with its name and nothing counted.
TEST(InfoPackets, AnAnnouncedJobWithoutPacketsIsListed)
{
    tervox_test::temp_dir dir;
    std::string busy_data;
    tervox_sim::string_sink sink(busy_data);
    {
        tervox_sim::single_stream busy(sink);
        busy.write(tervox_sim::packet_builder("meas_start"));
        busy.finish();
    }
    // The idle job's announcement is its only chunk.
    std::string bytes = tervox_test::multiplex_preamble_text;
    bytes += tervox_test::chunk(0, "busy,sends");
    bytes += tervox_test::chunk(1, "idle,sends nothing");
    bytes += tervox_test::chunk(0, busy_data);
    tervox_test::write_file(dir.file("idle.qvs"), bytes);

    const info_run run = run_info_json({dir.file("idle.qvs")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_EQ(run.object.get_child("jobs").size(), 2u);
    EXPECT_EQ(count(job(run.object, 0), "packets.meas_start"), 1u);
    const json& idle = job(run.object, 1);
    EXPECT_EQ(idle.get<std::string>("name"), "idle");
    EXPECT_EQ(idle.get<std::string>("description"), "sends nothing");
    EXPECT_TRUE(idle.get_child("packets").empty());
    EXPECT_EQ(count(idle, "points"), 0u);
}

// The figures must arrive: standard output that takes nothing (a full disk) fails the
// tool, as text and as JSON.
TEST(InfoText, StandardOutputThatTakesNothingFailsTheTool)
{
#if defined(_WIN32)
    GTEST_SKIP() << "no /dev/full";
#else
    tervox_test::temp_dir dir;
    tervox_test::write_file(dir.file("scan.qvs"), tervox_sim::simulate_to_string(tiny_room()));
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{dir.file("scan.qvs")}, {"--json", dir.file("scan.qvs")}}) {
        SCOPED_TRACE(arguments[0]);
        const auto run = tervox_test::run_tool_writing_to("/dev/full", "tervox-info", arguments);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, "tervox-info: " + dir.file("scan.qvs") +
                               ": cannot write to standard output: " + std::strerror(ENOSPC) + "\n");
    }
#endif
}

// The library's messages lead with what failed; its prefix (build, source file and
// line) comes with --verbose.
TEST(InfoText, TheLibrarysPrefixComesWithVerbose)
{
    tervox_test::temp_dir dir;
    tervox_test::write_file(dir.file("text.qvs"), std::string(100, 'x'));
    const auto plain = tervox_test::run_tool("tervox-info", {dir.file("text.qvs")});
    EXPECT_EQ(plain.exit_code, 1);
    EXPECT_NE(plain.out.find("failure:      after 0 bytes: decoder_qvsmarker::get: bad preamble\n"), std::string::npos)
        << plain.out;
    const auto verbose = tervox_test::run_tool("tervox-info", {"--verbose", dir.file("text.qvs")});
    EXPECT_NE(verbose.out.find("failure:      after 0 bytes: orvalis : "), std::string::npos) << verbose.out;
    EXPECT_NE(verbose.out.find(" : decoder_qvsmarker::get: bad preamble\n"), std::string::npos) << verbose.out;
}
