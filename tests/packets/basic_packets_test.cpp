/*
 * Feeds hand-built packets to a consumer one at a time and compares the handler calls it makes
 * with an exact expected list. A recording subclass logs the id and version in force at each call,
 * so the tests see the whole walk from a packet's own version down to version 0. What carries over
 * between packets is the consumer's short id table, its selection and its strict-length flag;
 * several tests therefore depend on the order of their dispatch calls. The last tests cover bodies
 * shorter than their type and the exceptions these raise.
 */
#include "packets/basic_packets.h"
#include "packets/packet_error.h"

#include "support/packet_words.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tessel;
using namespace packet_words;

namespace {

// One recorded callback. The pair is the one the walk was at, which may be older than the packet's
// own. Memberwise equality lets a test compare a whole vector of calls, so a missing, extra or
// misplaced call fails it.
struct call {
    std::string handler;
    std::uint32_t id;
    std::uint32_t version;
    bool operator==(const call&) const = default;
};

// Lets a failed comparison print as units_1(2, 1) instead of raw bytes. It has to stay in the same
// namespace as call, where argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& os, const call& c)
{
    return os << c.handler << "(" << c.id << ", " << c.version << ")";
}

// Offers the whole vector as one range. The vector is taken by reference, so a test can dispatch
// the same words again after changing the consumer.
void dispatch(basic_packets& consumer, std::vector<word>& packet)
{
    consumer.dispatch(packet.data(), packet.data() + packet.size());
}

// Records every handler it overrides with the pair being offered; clears
// try_older_versions in the handler named by `stop_at`.
class recorder : public basic_packets {
public:
    std::vector<call> calls;
    // Compared with the handler names passed to note(), not with packet type names from the
    // catalogue.
    std::string stop_at;

    void on_units(const units& p) override { note("units", p.time_unit()); }
    void on_units_1(const units_1& p) override { note("units_1", p.time_unit()); }
    void on_units_2(const units_2& p) override { note("units_2", p.time_unit()); }
    void on_laser_shot(const laser_shot&) override { note("laser_shot"); }
    void on_laser_shot_1angle(const laser_shot_1angle&) override { note("laser_shot_1angle"); }
    void on_laser_shot_2angles(const laser_shot_2angles&) override { note("laser_shot_2angles"); }
    void on_device_geometry(const device_geometry&) override { note("device_geometry"); }
    void on_header(const header&) override { note("header"); }
    // Void data and separators are only counted and do not appear in calls; a test that expects
    // them must look at the counters.
    void on_void_data(const void_data&) override { ++void_calls; }
    void on_datagram_separator(const datagram_separator&) override { ++separator_calls; }
    // Keeps the body length as well, so a test can tell that the header word is not part of the
    // range handed over.
    void on_unknown(std::uint32_t id, std::uint32_t version, const word* begin, const word* end) override
    {
        unknown.push_back({"unknown", id, version});
        unknown_body_words = static_cast<std::size_t>(end - begin);
    }

    std::vector<call> unknown;
    std::size_t unknown_body_words = 0;
    unsigned void_calls = 0;
    unsigned separator_calls = 0;
    float last_time_unit = 0;

private:
    // Takes the pair from current_packet, which the dispatcher moves on at each step. For a (2, 2)
    // packet the three units handlers thus record versions 2, 1 and 0.
    void note(const char* handler, float time_unit = 0)
    {
        calls.push_back({handler, current_packet.id, current_packet.version});
        last_time_unit = time_unit;
        // The flag is cleared after the call is recorded, so the stopping handler is itself the
        // last entry in calls.
        if (stop_at == handler) try_older_versions = false;
    }
};

// Also records on_packet, which makes every step of the walk count.
class packet_recorder : public recorder {
public:
    std::vector<call> packets;
    void on_packet(std::uint32_t id, std::uint32_t version) override
    {
        packets.push_back({"packet", id, version});
        // current_packet must already hold the offered pair when on_packet runs. The extra
        // parentheses keep the comma inside the braces from splitting the macro's arguments.
        EXPECT_EQ(current_packet, (id_version{id, version}));
    }
};

// A packet of id 2 with a zeroed body of the given length. The time unit goes into word 3 when the
// body reaches that far; with body_words of 2 it is left out, which gives a truncated packet.
std::vector<word> units_packet(std::uint32_t version, float time_unit, std::size_t body_words)
{
    std::vector<word> body(body_words, 0);
    if (body.size() > 3) body[3] = std::bit_cast<word>(time_unit);
    return long_packet(2, version, body);
}

} // namespace

TEST(BasicPackets, StartsWithEverythingSelectedAndLenientLength)
{
    const basic_packets consumer;
    EXPECT_EQ(consumer.selection, packet_selection::all());
    EXPECT_FALSE(consumer.strict_length);
    EXPECT_EQ(consumer.current_packet, (id_version{0, 0}));
    EXPECT_EQ(consumer.short_ids().size(), 0u);
}

TEST(BasicPackets, EmptyRangeCallsNothing)
{
    packet_recorder r;
    std::vector<word> none;
    r.dispatch(none.data(), none.data());
    EXPECT_TRUE(r.packets.empty());
    EXPECT_TRUE(r.calls.empty());
    EXPECT_TRUE(r.unknown.empty());
}

TEST(BasicPackets, SelectionNoneCallsNothingAndKeepsTheShortIds)
{
    // The header would map short id 1 to (10, 2). As it is not selected, the table stays empty,
    // and the short packet that follows has no entry to resolve to.
    packet_recorder r;
    r.selection = class_selection("none");
    auto h = header_packet({{10, 2}});
    auto u = units_packet(0, 1.0f, 4);
    auto s = short_packet(1, {1, 2, 3});
    dispatch(r, h);
    dispatch(r, u);
    dispatch(r, s);
    EXPECT_TRUE(r.packets.empty());
    EXPECT_TRUE(r.calls.empty());
    EXPECT_TRUE(r.unknown.empty());
    EXPECT_EQ(r.short_ids().size(), 0u) << "an unselected header defines no short ids";
}

TEST(BasicPackets, UnitsOnlySelectionTakesAUnitsOnePacketThroughOnUnits)
{
    packet_recorder r;
    // An empty selection first, then one type. The (2, 1) packet starts at units_1, which is off,
    // so that step makes no on_packet call, and the walk goes on to (2, 0).
    r.selection = {};
    r.selection.set(type::units);
    auto p = units_packet(1, 2.5e-7f, 5);
    dispatch(r, p);
    EXPECT_EQ(r.packets, (std::vector<call>{{"packet", 2, 0}})) << "the unselected step calls nothing";
    EXPECT_EQ(r.calls, (std::vector<call>{{"units", 2, 0}}));
    EXPECT_EQ(r.last_time_unit, 2.5e-7f);
}

TEST(BasicPackets, NewerVersionsFallBackToOlderHandlersNewestFirst)
{
    packet_recorder r;
    auto p = units_packet(2, 1.0f, 6);
    dispatch(r, p);
    EXPECT_EQ(r.calls, (std::vector<call>{{"units_2", 2, 2}, {"units_1", 2, 1}, {"units", 2, 0}}));
    EXPECT_EQ(r.packets, (std::vector<call>{{"packet", 2, 2}, {"packet", 2, 1}, {"packet", 2, 0}}));

    recorder q;
    // Version 5 lies above the newest known, 2. The first step keeps the 5 from the packet, and
    // the next goes straight to 1: versions 4, 3 and 2 would all offer laser_shot_2angles again.
    auto shot = long_packet(10, 5, {1, 2, 3});
    dispatch(q, shot);
    EXPECT_EQ(q.calls,
              (std::vector<call>{{"laser_shot_2angles", 10, 5}, {"laser_shot_1angle", 10, 1}, {"laser_shot", 10, 0}}))
        << "versions above the newest are one type, offered once";
}

TEST(BasicPackets, HandlerClearingTheFlagEndsTheWalk)
{
    packet_recorder r;
    r.stop_at = "laser_shot_2angles";
    auto p = long_packet(10, 2, {1, 2, 3});
    dispatch(r, p);
    EXPECT_EQ(r.calls, (std::vector<call>{{"laser_shot_2angles", 10, 2}}));
    EXPECT_EQ(r.packets.size(), 1u);

    r.calls.clear();
    r.stop_at = "units_1";
    auto u = units_packet(2, 1.0f, 6);
    dispatch(r, u);
    EXPECT_EQ(r.calls, (std::vector<call>{{"units_2", 2, 2}, {"units_1", 2, 1}}));
    EXPECT_FALSE(r.try_older_versions);
    // stop_at still names units_1, so nothing stops this laser shot: its three calls join the two
    // already recorded. Had the cleared flag carried over, there would be only one more.
    dispatch(r, p);
    EXPECT_EQ(r.calls.size(), 5u) << "the flag is set again before each packet";
}

TEST(BasicPackets, UnknownShortIdIsOfferedOnceWithTheHeadersPair)
{
    recorder r;
    // No header has been dispatched, so short id 3 has no entry. The packet is reported as id 0
    // with the short id in the place of the version.
    auto p = short_packet(3, {7, 8});
    dispatch(r, p);
    EXPECT_EQ(r.unknown, (std::vector<call>{{"unknown", 0, 3}}));
    EXPECT_EQ(r.unknown_body_words, 2u);

    recorder s;
    // An unknown id has no older types to fall back to, so version 40 gives one call and not a
    // countdown.
    auto far = long_packet(9, 40);
    dispatch(s, far);
    EXPECT_EQ(s.unknown, (std::vector<call>{{"unknown", 9, 40}}));
}

TEST(BasicPackets, SingleEntryIdsAreOfferedOnceWhateverTheVersion)
{
    recorder r;
    auto v = void_packet();
    dispatch(r, v);
    EXPECT_EQ(r.void_calls, 1u);
    // Counting down from version 60926 would repeat the same type thousands of times; an id with a
    // single catalogue entry ends after its first offer.
    auto d = long_packet(65226, 60926, {0});
    dispatch(r, d);
    EXPECT_EQ(r.separator_calls, 1u);

    // Fourteen words are enough for this type's sequence; one word fewer raises an exception, as a
    // later test shows.
    auto g = long_packet(4, 2, std::vector<word>(14, 0));
    dispatch(r, g);
    EXPECT_EQ(r.calls, (std::vector<call>{{"device_geometry", 4, 2}}));
}

TEST(BasicPackets, DeselectedVoidDataEndsItsWalkOtherTypesGoOn)
{
    packet_recorder r;
    r.selection.reset(type::void_data);
    auto v = void_packet();
    dispatch(r, v);
    EXPECT_EQ(r.void_calls, 0u);
    EXPECT_TRUE(r.packets.empty());
    // current_packet is set even for a step that calls nothing, so it shows where the walk ended.
    // A value below 65535 would mean that it had tried lower versions.
    EXPECT_EQ(r.current_packet, (id_version{65535, 65535})) << "the walk stopped at its first step";

    r.selection = packet_selection::all();
    r.selection.reset(type::laser_shot_2angles);
    // Version 3 maps to the deselected laser_shot_2angles. Only that step is silent, and versions
    // 1 and 0 are still offered.
    auto s = long_packet(10, 3, {1, 2, 3});
    dispatch(r, s);
    EXPECT_EQ(r.calls, (std::vector<call>{{"laser_shot_1angle", 10, 1}, {"laser_shot", 10, 0}}));
    EXPECT_EQ(r.packets, (std::vector<call>{{"packet", 10, 1}, {"packet", 10, 0}}));
}

TEST(BasicPackets, HeaderDefinesShortIdsAndLaterHeadersReplaceEntries)
{
    recorder r;
    // Elements take short ids in order from 1: here 1 becomes (2, 1) and 2 becomes (10, 2).
    auto h = header_packet({{2, 1}, {10, 2}});
    dispatch(r, h);
    EXPECT_EQ(r.calls, (std::vector<call>{{"header", 1, 0}}));
    EXPECT_EQ(r.short_ids().size(), 2u);

    r.calls.clear();
    auto u = short_packet(1, {0, 0, 0, std::bit_cast<word>(4.0f), 0});
    auto s = short_packet(2, {1, 2, 3});
    dispatch(r, u);
    dispatch(r, s);
    EXPECT_EQ(r.calls, (std::vector<call>{{"units_1", 2, 1},
                                          {"units", 2, 0},
                                          {"laser_shot_2angles", 10, 2},
                                          {"laser_shot_1angle", 10, 1},
                                          {"laser_shot", 10, 0}}));

    r.calls.clear();
    // A single element rewrites short id 1 as (10, 0) and leaves short id 2 alone. The unchanged
    // words of u then arrive as a laser_shot, since a short packet's meaning depends on the table
    // alone.
    auto h2 = header_packet({{10, 0}});
    dispatch(r, h2);
    dispatch(r, u);
    dispatch(r, s);
    EXPECT_EQ(r.calls, (std::vector<call>{{"header", 1, 0},
                                          {"laser_shot", 10, 0},
                                          {"laser_shot_2angles", 10, 2},
                                          {"laser_shot_1angle", 10, 1},
                                          {"laser_shot", 10, 0}}))
        << "entry 1 replaced, entry 2 kept";
}

TEST(BasicPackets, HeaderElementsBeyond254WrapAroundTheShortIds)
{
    std::vector<word> body(12, 0);
    // Each element is one word after the 12 fixed ones, with the id in the upper half and the
    // version in the lower. Element i goes to short id (i + 1) mod 256, so element 299 lands on
    // 300 - 256 = 44.
    for (std::uint32_t i = 0; i < 300; ++i) body.push_back((1000 + i) << 16);
    auto h = long_packet(1, 0, body);
    basic_packets consumer;
    dispatch(consumer, h);
    const short_id_table& t = consumer.short_ids();
    // Elements 254 and 255 fall on 255 and 0, which do not count as entries, so 300 elements leave
    // 254.
    EXPECT_EQ(t.size(), 254u);
    EXPECT_EQ(t.lookup(254), (id_version{1253, 0})) << "element 253";
    EXPECT_EQ(t.lookup(1), (id_version{1256, 0})) << "element 256 is short id 1 again";
    EXPECT_EQ(t.lookup(44), (id_version{1299, 0})) << "element 299 is short id 44";
    EXPECT_EQ(t.lookup(45), (id_version{1044, 0})) << "not overwritten";
}

TEST(BasicPackets, HeaderOfferedAgainForNewerVersionsAssignsTheSame)
{
    recorder r;
    std::vector<word> body(12, 0);
    body.push_back((10u << 16) | 2);
    auto h = long_packet(1, 3, body);
    dispatch(r, h);
    // A header of version 3 reaches on_header once, and its one element still gives short id 1 the
    // pair (10, 2).
    EXPECT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.short_ids().lookup(1), (id_version{10, 2}));
    EXPECT_EQ(r.short_ids().size(), 1u);
}

TEST(BasicPackets, StrictLengthRaisesPacketErrorBeforeTheHandler)
{
    recorder r;
    r.strict_length = true;
    auto p = long_packet(10, 2, {1, 2});
    try {
        dispatch(r, p);
        FAIL() << "no exception";
    } catch (const packet_error& e) {
        const std::string text = e.what();
        // Only the start and the end of the text are compared. Between them stand a source file
        // and a line number, which move whenever that source is edited.
        EXPECT_EQ(text.rfind("orvalis : 520M : x86_windows_vc90 : ", 0), 0u) << text;
        const std::string tail = " : laser_shot_2angles: missing packet data";
        // Without this check a text shorter than the tail would make the unsigned subtraction wrap
        // round.
        ASSERT_GE(text.size(), tail.size());
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    }
    // The length check comes before the handler call, so a strict consumer never sees a truncated
    // packet.
    EXPECT_TRUE(r.calls.empty());

    r.strict_length = false;
    dispatch(r, p);
    EXPECT_EQ(r.calls.front(), (call{"laser_shot_2angles", 10, 2}));
}

TEST(BasicPackets, StrictLengthNamesTheHeadersPairAndAcceptsLongerBodies)
{
    recorder r;
    r.strict_length = true;
    // Nine words are more than the type needs. Strict length sets only a minimum, so extra words
    // at the end are accepted.
    auto u = units_packet(0, 1.0f, 9);
    EXPECT_NO_THROW(dispatch(r, u));
    EXPECT_EQ(r.calls, (std::vector<call>{{"units", 2, 0}}));

    // units_2 (2, 2) of 5 words: its own fixed part is 6 words.
    auto short_units = units_packet(2, 1.0f, 5);
    try {
        dispatch(r, short_units);
        FAIL() << "no exception";
    } catch (const packet_error& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find(" : units_2: missing packet data"), std::string::npos) << text;
    }

    auto empty_marker = long_packet(15, 0);
    EXPECT_NO_THROW(dispatch(r, empty_marker)) << "an empty body is the whole of a frame_stop";
}

TEST(BasicPackets, MissingSequenceDataRaisesWhateverStrictLengthSays)
{
    recorder r;
    // Thirteen words, one short of the body accepted above. strict_length keeps its default of
    // false here, and the error is a std::range_error, not a packet_error.
    auto g = long_packet(4, 0, std::vector<word>(13, 0));
    try {
        dispatch(r, g);
        FAIL() << "no exception";
    } catch (const std::range_error& e) {
        EXPECT_STREQ(e.what(), "Missing data for sequence.");
    }
    EXPECT_TRUE(r.calls.empty());
}

TEST(BasicPackets, ShortPacketsReachTheirHandlersWithoutReadingPastTheBody)
{
    recorder r;
    // The time unit would be in word 3, past the end of this body. Both units_1 and units are
    // still called, because lenient mode leaves short bodies to the accessors.
    auto u = units_packet(1, 1.0f, 2); // two of five words
    dispatch(r, u);
    EXPECT_EQ(r.calls.size(), 2u);
    EXPECT_EQ(r.last_time_unit, 0.0f) << "a field past the body reads as 0";
}
