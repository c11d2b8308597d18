// The version walk skips the repeated offers that cannot have an effect, and only
// those: a consumer sees exactly the handler calls of the full walk.

#include "packets/basic_packets.h"

#include "packet_words.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <vector>

using namespace tessel;
using namespace packet_words;

namespace {

struct call {
    std::string_view handler;  // no allocation while dispatching
    id_version pair;
    bool operator==(const call&) const = default;
};

std::ostream& operator<<(std::ostream& os, const call& c)
{
    return os << c.handler << "(" << c.pair.id << ", " << c.pair.version << ")";
}

// Overrides a few handlers and records them with the pair being offered.
class some_handlers : public basic_packets {
public:
    std::vector<call> calls;

    void on_laser_shot(const laser_shot&) override { note("laser_shot"); }
    void on_laser_shot_2angles(const laser_shot_2angles&) override { note("laser_shot_2angles"); }
    void on_device_geometry(const device_geometry&) override { note("device_geometry"); }
    void on_hk_pwr(const hk_pwr&) override { note("hk_pwr"); }
    void on_units_1(const units_1&) override { note("units_1"); }

protected:
    void note(const char* handler) { calls.push_back({handler, current_packet}); }
};

// The same handlers, all declared, as a consumer declares whose every handler acts.
class declared_handlers : public some_handlers {
public:
    declared_handlers() { declare_handlers(packet_selection::all(), true); }
};

// The same handlers plus on_packet: every step of the walk can have an effect.
class every_step : public some_handlers {
public:
    unsigned steps = 0;
    void on_packet(std::uint32_t, std::uint32_t) override { ++steps; }
};

std::vector<std::vector<word>> mixed_stream()
{
    std::vector<std::vector<word>> s;
    s.push_back(void_packet());
    s.push_back(short_packet(200, {1, 2}));                       // unknown, version 200
    s.push_back(long_packet(9, 65535, {1}));                      // unknown id
    s.push_back(long_packet(10, 65535, {1, 2, 3}));               // newest shot far above
    s.push_back(long_packet(4, 65535, std::vector<word>(18, 0)));  // single-entry, overridden
    s.push_back(long_packet(65226, 60926, {5}));                  // datagram_separator
    s.push_back(long_packet(10003, 40000, std::vector<word>(12, 0)));  // hk_bat, then hk_pwr
    s.push_back(long_packet(2, 700, std::vector<word>(6, 0)));    // units_2, units_1, units
    s.push_back(long_packet(1, 20, std::vector<word>(13, 0x00020001u)));  // header
    s.push_back(short_packet(1, std::vector<word>(5, 0)));         // (2, 1) from that header
    return s;
}

void run(basic_packets& consumer, std::vector<std::vector<word>> stream)
{
    for (auto& p : stream) consumer.dispatch(p.data(), p.data() + p.size());
}

} // namespace

TEST(VersionWalk, SkipsOnlyRepeatsThatReachNoHandler)
{
    for (const char* selection : {"all", "scan", "status", "protocol"}) {
        SCOPED_TRACE(selection);
        some_handlers quick;
        declared_handlers declared;
        every_step full;
        quick.selection = declared.selection = full.selection = class_selection(selection);
        if (std::string(selection) == "all") {
            for (basic_packets* c : std::initializer_list<basic_packets*>{&quick, &declared, &full})
                c->selection.reset(type::laser_shot_2angles);
        }
        run(quick, mixed_stream());
        run(declared, mixed_stream());
        run(full, mixed_stream());
        EXPECT_EQ(quick.calls, full.calls);
        EXPECT_EQ(declared.calls, full.calls);
        EXPECT_EQ(quick.current_packet, full.current_packet);
        EXPECT_EQ(quick.short_ids().lookup(1), full.short_ids().lookup(1));
    }
}

TEST(VersionWalk, OverriddenSingleEntryHandlerSeesEveryStep)
{
    some_handlers consumer;
    auto g = long_packet(4, 65535, std::vector<word>(18, 0));
    consumer.dispatch(g.data(), g.data() + g.size());
    ASSERT_EQ(consumer.calls.size(), 65536u);
    EXPECT_EQ(consumer.calls.front(), (call{"device_geometry", {4, 65535}}));
    EXPECT_EQ(consumer.calls.back(), (call{"device_geometry", {4, 0}}));
}

TEST(VersionWalk, AnOverrideThatCallsOtherHandlersStillCounts)
{
    // Like an expander that hands what it decodes to other, possibly empty, handlers.
    class forwarding : public basic_packets {
    public:
        unsigned blobs = 0;
        void on_blob_uint32(const blob_uint32& p) override
        {
            ++blobs;
            on_laser_shot(laser_shot(p.body_begin(), p.body_end()));
        }
    } consumer;
    auto b = long_packet(58, 9, {1, 2});
    consumer.dispatch(b.data(), b.data() + b.size());
    EXPECT_EQ(consumer.blobs, 10u);
}

TEST(VersionWalk, DeclaredHandlersAreKeptEvenWhenTheyEndInTheEmptyDefault)
{
    class chaining : public basic_packets {
    public:
        chaining()
        {
            packet_selection handled;
            handled.set(type::void_data);
            declare_handlers(handled, false);
        }
        unsigned calls = 0;
        void on_void_data(const void_data& p) override
        {
            ++calls;
            basic_packets::on_void_data(p);
        }
    } consumer;
    auto v = void_packet();
    consumer.dispatch(v.data(), v.data() + v.size());
    EXPECT_EQ(consumer.calls, 65536u);
}

TEST(VersionWalk, DeclaredOnPacketSeesEveryStep)
{
    class counting : public basic_packets {
    public:
        counting() { declare_handlers({}, true); }
        unsigned steps = 0;
        void on_packet(std::uint32_t id, std::uint32_t version) override
        {
            ++steps;
            basic_packets::on_packet(id, version);
        }
    } consumer;
    auto u = short_packet(9);
    consumer.dispatch(u.data(), u.data() + u.size());
    EXPECT_EQ(consumer.steps, 10u);
}

// Dispatch builds its views on the stack and allocates nothing.
namespace {
bool counting_allocations = false;
unsigned allocations = 0;
} // namespace

void* operator new(std::size_t n)
{
    if (counting_allocations) ++allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

TEST(VersionWalk, DispatchAllocatesNothing)
{
    auto stream = mixed_stream();
    stream.push_back(header_packet({{10, 2}, {42, 0}}));
    stream.push_back(short_packet(1, {1, 2, 3}));
    stream.push_back(short_packet(2, {1, 2, 3}));
    every_step consumer;
    consumer.calls.reserve(200000);
    allocations = 0;
    counting_allocations = true;
    for (auto& p : stream) consumer.dispatch(p.data(), p.data() + p.size());
    counting_allocations = false;
    EXPECT_EQ(allocations, 0u);
    EXPECT_GT(consumer.steps, 65536u);
}
