/*
 * Checks how compressed_packets rebuilds full shots and echoes from packed ones, with a recorder
 * that writes each rebuilt packet as text. Key packets set the running state outright; frames add
 * steps and deltas to it, and each result is the base of the next. Shots and echoes arrive in
 * separate packets, so a shot waits until the one before it has its echoes, and echoes wait until
 * a shot claims them. The order of the dispatches in a test therefore decides what is expected
 * after each one.
 */
#include "packets/compressed_packets.h"

#include "base/tessel_exception.h"
#include "packet_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace cloud_test;
using tessel::compressed_packets;

namespace {

// Records every rebuilt shot and echo as a line of text, in the order of the calls.
class recorder : public compressed_packets {
public:
    std::vector<std::string> calls;

    void on_laser_shot_2angles(const tessel::laser_shot_2angles& p) override
    {
        calls.push_back("2angles " + std::to_string(p.systime()) + " " + std::to_string(p.line_angle()) + " " +
                        std::to_string(p.frame_angle()));
    }
    void on_laser_shot_1angle(const tessel::laser_shot_1angle& p) override
    {
        calls.push_back("1angle " + std::to_string(p.systime()) + " " + std::to_string(p.line_angle()));
    }
    void on_laser_shot(const tessel::laser_shot& p) override { calls.push_back("shot " + std::to_string(p.systime())); }
    void on_laser_shot_2angles_rad(const tessel::laser_shot_2angles_rad& p) override
    {
        calls.push_back("rad " + std::to_string(p.systime()) + " " + std::to_string(p.line_angle()) + " " +
                        std::to_string(p.frame_angle()) + " " + std::to_string(p.radiation()));
    }
    void on_echo(const tessel::echo& p) override
    {
        calls.push_back("echo " + std::to_string(p.range()) + " " + std::to_string(p.amplitude()) + " " +
                        std::to_string(p.reflectance()) + " " + std::to_string(p.echo_flags()) + " " +
                        std::to_string(p.deviation()));
    }

    // Only the shot times and echo ranges, for tests about order and counts.
    std::vector<std::string> sequence() const
    {
        // A plain shot leaves three lines in calls, and only its "shot" line is taken here, so
        // each shot counts once. Radiation shots leave just a "rad" line.
        std::vector<std::string> out;
        for (const auto& c : calls) {
            // rfind with position 0 can match only at the start, so this is a prefix test.
            if (c.rfind("shot ", 0) == 0 || c.rfind("rad ", 0) == 0)
                out.push_back(
                    std::string("S").append(c, c.find(' ') + 1, c.find(' ', c.find(' ') + 1) - c.find(' ') - 1));
            else if (c.rfind("echo ", 0) == 0)
                out.push_back(std::string("E").append(c, 5, c.find(' ', 5) - 5));
        }
        return out;
    }
};

// echo_count is the number of echoes the shot owes. The field is set from 8 bits, so a count above
// 255 would lose its upper part.
packet_words key_shot(std::uint32_t systime, unsigned echo_count, std::uint32_t line_angle = 0,
                      std::uint32_t frame_angle = 0)
{
    return make_packet<tessel::packed_key_laser_shot_2angles>([&](const auto& v) {
        v.set_systime(systime);
        v.set_echo_count(static_cast<std::uint8_t>(echo_count));
        v.set_line_angle(line_angle);
        v.set_frame_angle(frame_angle);
    });
}

// The angles are fixed at 7 and 8; the radiation test relies on them in its expected lines.
packet_words key_rad_shot(std::uint32_t systime, unsigned echo_count, std::uint16_t radiation)
{
    return make_packet<tessel::packed_key_laser_shot_2angles_rad>([&](const auto& v) {
        v.set_systime(systime);
        v.set_echo_count(static_cast<std::uint8_t>(echo_count));
        v.set_line_angle(7);
        v.set_frame_angle(8);
        v.set_radiation(radiation);
    });
}

// The deviation is unsigned in this packet, while rebuilt echoes can show a negative one, as the
// test of the echo deltas does.
packet_words key_echo(std::int32_t range, std::uint16_t amplitude = 0, std::int16_t reflectance = 0,
                      std::uint16_t flags = 0, std::uint16_t deviation = 0)
{
    return make_packet<tessel::packed_key_echo>([&](const auto& v) {
        v.set_range(range);
        v.set_amplitude(amplitude);
        v.set_reflectance(reflectance);
        v.set_echo_flags(flags);
        v.set_deviation(deviation);
    });
}

using strings = std::vector<std::string>;

} // namespace

TEST(CompressedPackets, KeyShotIsFollowedByExactlyItsEchoes)
{
    recorder r;
    key_shot(1000, 2).dispatch_to(r);
    EXPECT_EQ(r.sequence(), strings({"S1000"}));
    // Counts what the current shot still lacks, not the echoes in the queue.
    EXPECT_EQ(r.pending_echo_count(), 2u);
    key_echo(11).dispatch_to(r);
    EXPECT_EQ(r.sequence(), strings({"S1000", "E11"}));
    key_echo(12).dispatch_to(r);
    EXPECT_EQ(r.sequence(), strings({"S1000", "E11", "E12"}));
    // The third echo is owed to no shot yet: it waits for the next one that owes echoes.
    key_echo(13).dispatch_to(r);
    EXPECT_EQ(r.sequence(), strings({"S1000", "E11", "E12"}));
    EXPECT_EQ(r.queued_echoes(), 1u);
    // This shot owes nothing, so it goes out at once and leaves the waiting echo 13 for the shot
    // at 1200.
    key_shot(1100, 0).dispatch_to(r);
    key_shot(1200, 1).dispatch_to(r);
    EXPECT_EQ(r.sequence(), strings({"S1000", "E11", "E12", "S1100", "S1200", "E13"}));
    EXPECT_EQ(r.queued_echoes(), 0u);
}

TEST(CompressedPackets, PlainShotReachesTheThreeShotHandlersInOrder)
{
    recorder r;
    key_shot(1000, 0, 300, 400).dispatch_to(r);
    EXPECT_EQ(r.calls, strings({"2angles 1000 300 400", "1angle 1000 300", "shot 1000"}));
}

TEST(CompressedPackets, FrameOfShotsAddsStepsAndDeltas)
{
    recorder r;
    key_shot(1000, 0, 50, 60).dispatch_to(r);
    // Drops only the recorded text. The decoder keeps 1000, 50 and 60 as the base for the frame.
    r.calls.clear();
    // The arguments are the time step, the echo count of the first shot, the line step and the
    // frame step. Each element then holds the time, line and frame deltas and its own echo count.
    // The steps alone make the first shot, so three elements give four shots. The third one, for
    // example, has line angle 57 + 3 - 16 = 44 and frame angle 55 - 2 + 15 = 68.
    make_shot_frame<tessel::packed_frame_laser_shot_2angles>(10, 0, 3, -2,
                                                             {{0, 1, -1, 0}, {1, -16, 15, 0}, {-1, 0, 0, 0}})
        .dispatch_to(r);
    EXPECT_EQ(r.calls, strings({
                           "2angles 1010 53 58", "1angle 1010 53", "shot 1010", // the steps alone
                           "2angles 1020 57 55", "1angle 1020 57", "shot 1020", // deltas 0, 1, -1
                           "2angles 1031 44 68", "1angle 1031 44", "shot 1031", // deltas 1, -16, 15
                           "2angles 1040 47 66", "1angle 1040 47", "shot 1040", // delta -1
                       }));
}

TEST(CompressedPackets, EndElementStopsTheFrame)
{
    recorder r;
    key_shot(1000, 0).dispatch_to(r);
    // A time delta of -2 marks the end, while -1 is an ordinary delta. The steps give 1010, the
    // first element gives 1020, and the element after the mark is never decoded.
    make_shot_frame<tessel::packed_frame_laser_shot_2angles>(10, 0, 0, 0, {{0, 0, 0, 0}, {-2, 0, 0, 0}, {0, 0, 0, 0}})
        .dispatch_to(r);
    EXPECT_EQ(r.sequence(), strings({"S1000", "S1010", "S1020"}));

    // A frame with an even number of shots carries the end element in its spare slot.
    recorder even;
    key_shot(0, 0).dispatch_to(even);
    make_shot_frame<tessel::packed_frame_laser_shot_2angles>(5, 0, 0, 0, {{0, 0, 0, 0}, {0, 0, 0, 0}})
        .dispatch_to(even);
    EXPECT_EQ(even.sequence(), strings({"S0", "S5", "S10", "S15"}));
}

TEST(CompressedPackets, StateIsThirtyTwoBitsWideAndWraps)
{
    recorder r;
    // The key packet's line angle field has 24 bits; the state it lands in has 32.
    key_shot(4294967290u, 0, 16777215, 0).dispatch_to(r);
    // With no elements the steps still make one shot. The time is 4294967290 + 10 - 2^32 = 4, the
    // line angle grows past 24 bits to 16777216, and the frame angle 0 - 1 wraps to 4294967295.
    make_shot_frame<tessel::packed_frame_laser_shot_2angles>(10, 0, 1, -1, {}).dispatch_to(r);
    // Entries 0 to 2 come from the key shot, so 3 is the first line of the frame's shot.
    EXPECT_EQ(r.calls[3], "2angles 4 16777216 4294967295");
}

TEST(CompressedPackets, EchoesBeforeAnyShotWaitForTheFirstShotThatOwesEchoes)
{
    recorder r;
    key_echo(1).dispatch_to(r);
    // The deltas continue from the key echo's range 1, which gives 2 and 3.
    make_echo_frame<tessel::packed_frame_echo>({{1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}}).dispatch_to(r);
    EXPECT_TRUE(r.calls.empty());
    // Echoes alone do not settle the shot kind; the first shot does.
    EXPECT_EQ(r.kind(), compressed_packets::shot_kind::none);
    key_shot(500, 0).dispatch_to(r);
    key_shot(600, 2).dispatch_to(r);
    key_shot(700, 2).dispatch_to(r);
    EXPECT_EQ(r.sequence(), strings({"S500", "S600", "E1", "E2", "S700", "E3"}));
    // The shot at 700 owes two echoes and has received only echo 3.
    EXPECT_EQ(r.pending_echo_count(), 1u);
}

TEST(CompressedPackets, ShotsAndEchoesSplitOverPacketsComeOutInOrder)
{
    recorder r;
    key_shot(100, 1).dispatch_to(r);
    // The echo counts are not added up like the other fields: the shots at 110, 120 and 130 owe 2,
    // 0 and 3 echoes.
    make_shot_frame<tessel::packed_frame_laser_shot_2angles>(10, 2, 0, 0, {{0, 0, 0, 0}, {0, 0, 0, 3}}).dispatch_to(r);
    // The shot at 100 still lacks its echo, so the three shots of the frame stay queued behind it.
    EXPECT_EQ(r.sequence(), strings({"S100"}));
    // No key echo came first, so the ranges start from 0 and give 10 and 20. Echo 10 completes the
    // shot at 100 and releases the one at 110, which takes echo 20 and lacks one more.
    make_echo_frame<tessel::packed_frame_echo>({{10, 0, 0, 0, 0}, {10, 0, 0, 0, 0}}).dispatch_to(r);
    EXPECT_EQ(r.sequence(), strings({"S100", "E10", "S110", "E20"}));
    // An empty frame of echoes only delivers.
    make_echo_frame<tessel::packed_frame_echo>({}).dispatch_to(r);
    EXPECT_EQ(r.sequence().size(), 4u);
    // The range carries on from the last filled frame, giving 30, 40 and 50. Echo 30 completes the
    // shot at 110; the one at 120 owes nothing and passes; the one at 130 gets two of its three.
    make_echo_frame<tessel::packed_frame_echo>({{10, 0, 0, 0, 0}, {10, 0, 0, 0, 0}, {10, 0, 0, 0, 0}}).dispatch_to(r);
    EXPECT_EQ(r.sequence(), strings({"S100", "E10", "S110", "E20", "E30", "S120", "S130", "E40", "E50"}));
    EXPECT_EQ(r.pending_echo_count(), 1u);
}

TEST(CompressedPackets, FrameOfEchoesAddsSignExtendedDeltasAtSixteenBits)
{
    recorder r;
    // Owes exactly the four echoes below, the key echo and three from the frame, so that all of
    // them are delivered.
    key_shot(1, 4).dispatch_to(r);
    key_echo(5, 65535, -1, 0xABCD, 3).dispatch_to(r);
    make_echo_frame<tessel::packed_frame_echo>({
                                                   {-10, 1, 2, 5, -4}, // amplitude 65535 + 1 wraps to 0
                                                   {-4194304, -8192, 8191, 15, 255}, // the extremes of the fields
                                                   {4194303, 8191, -8192, 0, -256},
                                               })
        .dispatch_to(r);
    EXPECT_EQ(r.calls.at(3), "echo 5 65535 -1 43981 3");
    // The flags are replaced, not added: 43981 is followed by 5. The others add up: 5 - 10 = -5,
    // -1 + 2 = 1 and 3 - 4 = -1.
    EXPECT_EQ(r.calls.at(4), "echo -5 0 1 5 -1");
    // The amplitude falls from 0 by 8192 and wraps at 16 bits to 57344. The range is wider and
    // does not wrap: -5 - 4194304 = -4194309.
    EXPECT_EQ(r.calls.at(5), "echo -4194309 57344 8192 15 254");
    EXPECT_EQ(r.calls.at(6), "echo -6 65535 0 0 -2");
}

TEST(CompressedPackets, RadiationShotsReachOnlyTheirHandlerWithTheFrameRadiation)
{
    recorder r;
    key_rad_shot(1000, 1, 77).dispatch_to(r);
    // Pays the one echo that the key shot owes; without it the frame's shots would stay queued.
    key_echo(9).dispatch_to(r);
    auto frame = make_shot_frame<tessel::packed_frame_laser_shot_2angles_rad>(10, 0, 1, 1, {{1, 0, 0, 0}}, 88);
    // The element's own 16-bit field is not the shot's radiation.
    tessel::packed_frame_laser_shot_2angles_rad(frame.body(), frame.end()).shots()[0].set_field_4(12345);
    frame.dispatch_to(r);
    EXPECT_EQ(r.calls, strings({"rad 1000 7 8 77", "echo 9 0 0 0 0", "rad 1010 8 9 88", "rad 1021 9 10 88"}));
    EXPECT_EQ(r.kind(), compressed_packets::shot_kind::with_radiation);
}

TEST(CompressedPackets, OtherShotKindIsRejectedWithoutDecoding)
{
    recorder r;
    key_shot(1000, 0).dispatch_to(r);
    const auto frame = make_shot_frame<tessel::packed_frame_laser_shot_2angles_rad>(10, 0, 0, 0, {{0, 0, 0, 0}}, 5);
    try {
        auto copy = frame;
        // The frame is const, so a copy is dispatched.
        copy.dispatch_to(r);
        // FAIL() returns from the test, so a missing exception ends it here.
        FAIL() << "no exception";
    } catch (const tessel::tessel_exception& e) {
        EXPECT_TRUE(std::string(e.what()).ends_with(": Unexpected type of compressed packet!")) << e.what();
    }
    EXPECT_EQ(r.queued_shots(), 0u);
    // These are the three lines of the key shot; the rejected frame added none.
    EXPECT_EQ(r.calls.size(), 3u);
    // The kind stays: a plain frame is still accepted and continues from the key shot.
    make_shot_frame<tessel::packed_frame_laser_shot_2angles>(10, 0, 0, 0, {}).dispatch_to(r);
    // 1010 rather than 1020 shows that the rejected frame's step of 10 never reached the state.
    EXPECT_EQ(r.sequence(), strings({"S1000", "S1010"}));

    recorder rad;
    key_rad_shot(1, 0, 2).dispatch_to(rad);
    // The check works in the other direction too: after a radiation shot, a plain key shot throws.
    EXPECT_THROW(key_shot(2, 0).dispatch_to(rad), tessel::tessel_exception);
}

TEST(CompressedPackets, NewerVersionOfAPackedPacketIsExpandedOnce)
{
    recorder r;
    key_shot(1000, 0).with_version(3).dispatch_to(r);
    // A second expansion would show up as another S1000.
    EXPECT_EQ(r.sequence(), strings({"S1000"}));
}

TEST(CompressedPackets, HighResolutionTypesAreNotExpanded)
{
    recorder r;
    make_packet<tessel::packed_key_laser_shot_2angles_hr>([](const auto& v) { v.set_systime(5); }).dispatch_to(r);
    make_packet<tessel::packed_key_echo_hr>([](const auto& v) { v.set_range(5); }).dispatch_to(r);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(r.kind(), compressed_packets::shot_kind::none);
    // Needed besides the empty call list, because an expanded echo with no shot would wait in the
    // queue without any call.
    EXPECT_EQ(r.queued_echoes(), 0u);
}

TEST(CompressedPackets, EchoesThatNoShotClaimsAreBoundedAndDroppedWithAFailure)
{
    recorder r;
    // The longest echo frames there can be, with no shot at all.
    auto frame = make_echo_frame<tessel::packed_frame_echo>(std::vector<frame_echo>(32767, {1, 0, 0, 0, 0}));
    // 16 * 32767 = 524272 echoes, exactly the limit, so none of these calls may throw. The next
    // frame goes beyond it.
    for (int i = 0; i < 16; ++i) frame.dispatch_to(r);
    try {
        frame.dispatch_to(r);
        FAIL() << "more echoes were queued than any shot can come for";
    } catch (const tessel::tessel_exception& e) {
        EXPECT_NE(std::string(e.what()).find("compressed_packets: more than 524272 echoes wait for a shot, dropped"),
                  std::string::npos)
            << e.what();
    }
    // The queue starts afresh: the next shot owes its echoes to the echoes still to come.
    key_shot(500, 2).dispatch_to(r);
    key_echo(7).dispatch_to(r);
    // Echo 7 is the first one delivered, so nothing is left of the frames before the failure. A
    // key echo sets its range outright, so the sums they had reached do not matter either.
    EXPECT_EQ(r.sequence(), strings({"S500", "E7"}));
    EXPECT_EQ(r.pending_echo_count(), 1u);
}
