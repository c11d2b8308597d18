// tervox-info on damaged streams: where reading stopped and why, and what was read
// up to there; with --keep-going reading goes on past each failure.

#include "info_run.h"

#include "simulator/scanner_simulator.h"
#include "simulator/stream_writer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

using namespace info_test;

namespace {

std::uint64_t points_of(const json& o) { return count(job(o, 0), "points"); }

} // namespace

// The end of the input may fall anywhere: in the single layout reading ends there,
// the cut is listed as the last failure with where its packet began (exit status 3),
// and the figures say what was left unfinished.
TEST(InfoDamage, AStreamCutShortEndsWithItsMeasurementUnfinished)
{
    tervox_test::temp_dir dir;
    tervox_sim::scanner_simulator sim(small_room());
    std::string bytes = stream_of(sim);
    bytes.resize(bytes.size() * 3 / 4); // inside the second frame
    tervox_test::write_file(dir.file("cut.qvs"), bytes);

    const info_run run = run_info_json({dir.file("cut.qvs")});
    ASSERT_EQ(run.exit_code, 3) << run.err;
    const json& o = run.object;
    EXPECT_EQ(o.get<std::string>("end"), "end of input");
    EXPECT_EQ(count(o, "bytes_read"), bytes.size());
    ASSERT_EQ(count(o, "failure_count"), 1u);
    const json& failure = o.get_child("failures").front().second;
    const std::string message = failure.get<std::string>("message");
    EXPECT_EQ(message.rfind("decoder_qvsmarker::get: input ends inside a packet (from byte ", 0), 0u) << message;
    EXPECT_EQ(message.substr(message.find("), dropped at ")), "), dropped at " + std::to_string(bytes.size()))
        << message;
    EXPECT_EQ(count(failure, "bytes_read"), bytes.size());
    const json& j = job(o, 0);
    EXPECT_EQ(j.get<std::string>("measurement_ended"), "false");
    EXPECT_EQ(count(j, "frames"), 2u);
    EXPECT_EQ(count(j, "frames_ended"), 1u);
    // The end marker was cut off; the void word that the decoder ends the job with is no packet.
    EXPECT_EQ(j.get_child("packets").count("void_data"), 0u);
    EXPECT_GT(count(j, "points"), sim.truth().size() / 3);
    EXPECT_LT(count(j, "points"), sim.truth().size());
}

// A multiplexed stream cut inside a chunk fails: the library's message says where.
TEST(InfoDamage, AMultiplexedStreamCutInsideAChunkStopsWithTheLibrarysMessage)
{
    tervox_test::temp_dir dir;
    tervox_sim::scanner_config c = small_room();
    c.jobs = 3;
    std::string bytes = tervox_sim::simulate_to_string(c);
    bytes.resize(bytes.size() / 2 + 1);
    tervox_test::write_file(dir.file("cut.qvs"), bytes);

    const info_run run = run_info_json({dir.file("cut.qvs")});
    EXPECT_EQ(run.exit_code, 1);
    const json& o = run.object;
    EXPECT_EQ(o.get<std::string>("end"), "failure");
    EXPECT_EQ(count(o, "failure_count"), 1u);
    const json& failure = o.get_child("failures").front().second;
    EXPECT_NE(
        failure.get<std::string>("message").find("unexpected end of input at " + std::to_string(bytes.size() - 4)),
        std::string::npos)
        << failure.get<std::string>("message");
    EXPECT_EQ(count(failure, "bytes_read"), bytes.size());
    EXPECT_EQ(o.get_child("jobs").size(), 3u);
}

// Bytes without a start word make a packet longer than any: that read fails. Without
// --keep-going reading stops there (exit status 1); with it, it goes on to the end of
// the stream (exit status 3: read to the end, damaged).
TEST(InfoDamage, KeepGoingReadsPastADamagedStretch)
{
    tervox_test::temp_dir dir;
    tervox_sim::scanner_simulator sim(small_room());
    std::string bytes = stream_of(sim);
    const std::size_t damage_at = bytes.size() / 2;
    bytes.insert(damage_at, std::string(300000, '\x55'));
    tervox_test::write_file(dir.file("damaged.qvs"), bytes);

    const info_run stopped = run_info_json({dir.file("damaged.qvs")});
    EXPECT_EQ(stopped.exit_code, 1);
    EXPECT_EQ(stopped.object.get<std::string>("end"), "failure");
    EXPECT_EQ(count(stopped.object, "failure_count"), 1u);
    const auto stopped_at = count(stopped.object, "bytes_read");
    EXPECT_GT(stopped_at, damage_at);
    EXPECT_LT(stopped_at, bytes.size());
    EXPECT_EQ(count(stopped.object.get_child("failures").front().second, "bytes_read"), stopped_at);

    const info_run read_on = run_info_json({"--keep-going", dir.file("damaged.qvs")});
    EXPECT_EQ(read_on.exit_code, 3);
    EXPECT_EQ(read_on.object.get<std::string>("end"), "end of input");
    EXPECT_EQ(count(read_on.object, "bytes_read"), bytes.size());
    const auto failures = count(read_on.object, "failure_count");
    EXPECT_GE(failures, 1u);
    EXPECT_EQ(read_on.object.get_child("failures").size(), failures);
    EXPECT_EQ(job(read_on.object, 0).get<std::string>("measurement_ended"), "true");
    EXPECT_GT(points_of(read_on.object), points_of(stopped.object));
    EXPECT_LE(points_of(read_on.object), sim.truth().size());
}

TEST(InfoDamage, AStreamThatCannotBeOpenedFailsNamingIt)
{
    tervox_test::temp_dir dir;
    const tervox_test::tool_result run = tervox_test::run_tool("tervox-info", {dir.file("missing.qvs")});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("tervox-info: " + dir.file("missing.qvs") + ": "), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

// Bytes that are no stream fail before the first word: the message names no position,
// and reading on would only meet the same failure again, so --keep-going stops at it.
TEST(InfoDamage, AFileThatIsNoStreamFailsAtItsPreamble)
{
    tervox_test::temp_dir dir;
    tervox_test::write_file(dir.file("text.qvs"), std::string(1000, 'x'));
    for (const bool keep_going : {false, true}) {
        SCOPED_TRACE(keep_going);
        std::vector<std::string> arguments{dir.file("text.qvs")};
        if (keep_going) arguments.insert(arguments.begin(), "--keep-going");
        const info_run run = run_info_json(arguments);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.object.get<std::string>("end"), "failure");
        EXPECT_EQ(count(run.object, "failure_count"), keep_going ? 2u : 1u);
        const std::string message = run.object.get_child("failures").front().second.get<std::string>("message");
        EXPECT_EQ(message.substr(message.size() - 14), ": bad preamble") << message;
        EXPECT_TRUE(run.object.get_child("jobs").empty());
    }
}
