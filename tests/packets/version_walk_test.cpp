// The version walk offers one packet to each of its id's types at most once, newest
// first, whichever handlers a consumer overrides.

#include "packets/basic_packets.h"

#include "support/allocation_counter.h"
#include "support/packet_words.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace tessel;
using namespace packet_words;

namespace {

struct offered {
    unsigned type_index;
    id_version pair;
    bool operator==(const offered&) const = default;
};

std::ostream& operator<<(std::ostream& os, const offered& o)
{
    return os << type_name(o.type_index) << "(" << o.pair.id << ", " << o.pair.version << ")";
}

// Every handler overridden, and on_packet too: each records what it is offered.
class every_handler : public basic_packets {
public:
    std::vector<offered> offers;
    unsigned on_packet_calls = 0;

    void on_packet(std::uint32_t, std::uint32_t) override { ++on_packet_calls; }
#define TV_SLOT(P) \
    void on_##P(const P&) override { note(type::P); }
#include "packets/handler_slots.def"
#undef TV_SLOT
    void on_unknown(std::uint32_t, std::uint32_t, const word*, const word*) override { note(type::unknown); }

private:
    void note(unsigned t) { offers.push_back({t, current_packet}); }
};

// The types of versions `version` down to 0 of an id, each once, at the newest
// version that maps to it: what the walk must offered, found the slow way.
std::vector<offered> expected_offers(std::uint32_t id, std::uint32_t version)
{
    std::vector<offered> expected;
    for (std::uint32_t v = version + 1; v-- > 0;) {
        const unsigned t = type_index_of(id, v);
        if (expected.empty() || expected.back().type_index != t) expected.push_back({t, {id, v}});
    }
    return expected;
}

std::vector<word> packet_of(std::uint32_t id, std::uint32_t version)
{
    // Bodies long enough for every fixed part and header sequence (short ids stay unset).
    if (id == 65535 && version == 65535) return void_packet(std::vector<word>(64, 0));
    return long_packet(id, version, std::vector<word>(64, 0));
}

} // namespace

TEST(VersionWalk, EveryTypeOfThePacketsIdIsOfferedOnceNewestFirst)
{
    std::vector<std::uint32_t> ids = {0, 9, 3000, 65535}; // unknown ids among them
    for (unsigned t = 1; t < type_count; ++t) ids.push_back(catalogue_entry(t).id);
    for (const std::uint32_t id : ids) {
        for (const std::uint32_t version : {0u, 1u, 2u, 3u, 7u, 700u, 65535u}) {
            SCOPED_TRACE(testing::Message() << "packet (" << id << ", " << version << ")");
            every_handler consumer;
            auto p = packet_of(id, version);
            consumer.dispatch(p.data(), p.data() + p.size());
            const auto expected = expected_offers(id, version);
            EXPECT_EQ(consumer.offers, expected);
            EXPECT_EQ(consumer.on_packet_calls, expected.size());
        }
    }
}

TEST(VersionWalk, OneEchoOfTheHighestVersionIsOneOffer)
{
    every_handler consumer;
    auto e = long_packet(catalogue_entry(type::echo).id, 65535, {1, 2, 3, 4});
    consumer.dispatch(e.data(), e.data() + e.size());
    ASSERT_EQ(consumer.offers.size(), 1u);
    EXPECT_EQ(consumer.offers[0].type_index, type::echo);
}

TEST(VersionWalk, UnselectedTypesAreSkippedAndTheWalkGoesOnBelowThem)
{
    every_handler consumer;
    consumer.selection.reset(type::laser_shot_2angles);
    auto s = long_packet(10, 65535, {1, 2, 3});
    consumer.dispatch(s.data(), s.data() + s.size());
    EXPECT_EQ(consumer.offers, (std::vector<offered>{{type::laser_shot_1angle, {10, 1}}, {type::laser_shot, {10, 0}}}));
}

// Dispatch builds its views on the stack and allocates nothing.
TEST(VersionWalk, DispatchAllocatesNothing)
{
    std::vector<std::vector<word>> stream = {
        void_packet(),
        short_packet(200, {1, 2}),
        long_packet(10, 65535, {1, 2, 3}),
        long_packet(2, 700, std::vector<word>(6, 0)),
        header_packet({{10, 2}, {42, 0}}),
        short_packet(1, {1, 2, 3}),
        short_packet(2, {1, 2, 3}),
    };
    every_handler consumer;
    consumer.offers.reserve(100);
    const std::size_t before = tervox_test::allocations();
    for (auto& p : stream) consumer.dispatch(p.data(), p.data() + p.size());
    EXPECT_EQ(tervox_test::allocations(), before);
    EXPECT_GT(consumer.offers.size(), stream.size());
}
