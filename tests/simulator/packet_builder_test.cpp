/*
 * Checks packet_builder in three ways: by a round trip of the catalogue, by exact bit positions,
 * and by the errors it raises. For the round trip, every_field_set walks the layout table to fill
 * a packet of each type from index 1 up. A single_stream writes the packets into a string, and
 * read_single cuts that string back into packets. The dispatcher then hands them to
 * every_type_counter, whose recorded bodies must equal the ones that were sent. The other tests
 * compare words worked out by hand, and exception texts.
 */
#include "simulator/stream_writer.h"

#include "packets/basic_packets.h"
#include "packets/layout_table.h"
#include "stream_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using tervox_sim::packet_builder;
using tervox_sim::word;
namespace type = tessel::type;
using tessel::field_kind;

namespace {

// A value that fits the field and differs from field to field: n counts the fields.
tervox_sim::field_value sample_value(const tessel::field_layout& f, unsigned n)
{
    switch (f.kind) {
    case field_kind::unsigned_int:
    case field_kind::array_unsigned: {
        // Shifting a 64-bit value by 64 is undefined, so a full-width field gets its mask from ~0
        // instead. A width of 8 gives the mask 255.
        const std::uint64_t top = f.width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << f.width) - 1;
        // The multiplier is odd, so the masked values repeat only after 2^width steps. With 8
        // bits, n = 0 gives 0x15 and n = 1 gives 0x2A.
        return (0x9E3779B97F4A7C15ull * (n + 1)) & top;
    }
    case field_kind::signed_int:
        // The result is negative for every n, so the sign bit takes part in the round trip. With
        // 16 bits, n % 32767 + 1 runs from 1 to 32767, giving -1 to -32767. The width must be 2 to
        // 32: at 1 the divisor is zero, and above 32 the shift is undefined.
        return -static_cast<std::int64_t>((n % ((1u << (f.width - 1)) - 1)) + 1);
    case field_kind::f32:
    case field_kind::array_f32:
    case field_kind::f64:
        // A quarter is exact in binary, so for small n an f32 field holds the same value as an f64
        // field.
        return n + 0.25;
    default:
        return "tervox";
    }
}

// Fills every field of a type (two sequence elements) through the layout table.
packet_builder every_field_set(unsigned t)
{
    const tessel::packet_layout& layout = tessel::layout_of(t);
    packet_builder p(tessel::type_name(t));
    unsigned n = 0;
    for (const tessel::field_layout& f : layout.fields) {
        // The sequence markers hold no value of their own; the fields between them carry
        // in_element and are set through set_element.
        if (f.kind == field_kind::sequence || f.kind == field_kind::sequence_end) continue;
        for (std::size_t k = 0; k < (f.in_element ? 2u : 1u); ++k) {
            // The usual sample text has six characters. Shorter fields get one letter, and n stays
            // as it is because the text does not depend on it.
            if (f.kind == field_kind::text && f.count < 6) {
                if (f.in_element)
                    p.set_element(k, f.name, "t");
                else
                    p.set(f.name, "t");
                continue;
            }
            // A count of 0 stands for a field that is set once, without an index. Arrays take one
            // value per index, and n advances for each, so swapped elements show up.
            const std::size_t count =
                (f.kind == field_kind::array_unsigned || f.kind == field_kind::array_f32) ? f.count : 0;
            if (count == 0) {
                if (f.in_element)
                    p.set_element(k, f.name, sample_value(f, n++));
                else
                    p.set(f.name, sample_value(f, n++));
            }
            for (std::size_t i = 0; i < count; ++i) {
                if (f.in_element)
                    p.set_element(k, f.name, i, sample_value(f, n++));
                else
                    p.set(f.name, i, sample_value(f, n++));
            }
        }
    }
    return p;
}

// Counts each handler call once (it ends the version walk) and keeps the body it saw.
class every_type_counter : public tessel::basic_packets {
public:
    std::map<unsigned, unsigned> calls;
    std::map<unsigned, std::vector<word>> bodies;

// The included list expands TV_SLOT once per entry, so each entry gets an override that passes its
// own type index to seen.
#define TV_SLOT(P) \
    void on_##P(const tessel::P& packet) override { seen(type::P, packet); }
#include "packets/handler_slots.def"
#undef TV_SLOT

private:
    void seen(unsigned t, const tessel::packet_view& v)
    {
        ++calls[t];
        // A second packet of the same type would replace the body, so a body comparison means
        // something only together with a call count of 1.
        bodies[t].assign(v.body_begin(), v.body_end());
        try_older_versions = false;
    }
};

} // namespace

TEST(PacketBuilder, MakesEveryCatalogueTypeByNameAndItReadsBackThroughTheDispatcher)
{
    std::string bytes;
    tervox_sim::string_sink sink(bytes);
    tervox_sim::single_stream stream(sink);
    std::map<unsigned, std::vector<word>> sent;
    for (unsigned t = 1; t < tessel::type_count; ++t) {
        const packet_builder p = every_field_set(t);
        sent[t].assign(p.body().begin(), p.body().end());
        stream.write(p);
    }
    stream.flush();

    every_type_counter counter;
    for (auto& packet : sim_test::read_single(bytes)) counter.dispatch(packet.data(), packet.data() + packet.size());
    for (unsigned t = 1; t < tessel::type_count; ++t) {
        EXPECT_EQ(counter.calls[t], 1u) << tessel::type_name(t);
        EXPECT_EQ(counter.bodies[t], sent[t]) << tessel::type_name(t);
        // Rounds the fixed part up to whole words: 48 bits become (48 + 31) / 32 = 2. Sequence
        // elements can only add to that.
        EXPECT_GE(sent[t].size(), (tessel::layout_of(t).fixed_bits + 31) / 32) << tessel::type_name(t);
    }
    // Reading calls[t] in the loop has already inserted every index from 1, so this size differs
    // only if a handler ran for an index outside the loop.
    EXPECT_EQ(counter.calls.size(), tessel::type_count - 1);
}

TEST(PacketBuilder, PutsFieldsWhereTheViewsReadThem)
{
    packet_builder g("device_geometry");
    g.set("laser_origin", 2, 0.125).set("line_angle_offset", -5).set("num_facets", 2);
    // Setting element 1 also creates element 0, which stays zero; the facet_normal(0) check
    // further down relies on it.
    g.set_element(1, "facet_normal", 2, -0.5).set_element(1, "facet_distance", 0.03);
    auto body = std::vector<word>(g.body().begin(), g.body().end());
    // 424 + 256 = 680 bits are 21.25 words, rounded up to 22.
    ASSERT_EQ(body.size(), 22u); // 424 + 2 * 128 bits
    tessel::device_geometry view(body.data(), body.data() + body.size());
    EXPECT_EQ(view.laser_origin(2), 0.125f);
    EXPECT_EQ(view.line_angle_offset(), -5);
    EXPECT_EQ(view.num_facets(), 2);
    ASSERT_EQ(view.facets().size(), 2u);
    EXPECT_EQ(view.facets()[1].facet_normal(2), -0.5f);
    EXPECT_EQ(view.facets()[1].facet_distance(), 0.03f);
    EXPECT_EQ(view.facets()[0].facet_normal(0), 0.0f);

    packet_builder e("echo");
    e.set("reflectance", -1).set("deviation", -32768).set("amplitude", 65535u);
    // Reflectance -1 and amplitude 65535 are both 0xFFFF in 16 bits, so together they fill word 1.
    // Deviation -32768 is 0x8000 in the upper half of word 2.
    EXPECT_EQ(e.body()[1], 0xFFFFFFFFu);
    EXPECT_EQ(e.body()[2], 0x80000000u);

    packet_builder f("packed_frame_laser_shot_2angles");
    f.set_element(2, "systime_delta", -2).set_element(0, "echo_count", 15);
    EXPECT_EQ(f.sequence_size(), 3u);
    ASSERT_EQ(f.body().size(), 3u); // 48 + 3 * 16 bits
    // The elements start at bit 48, so element 0 is the upper half of word 1 and element 2 the
    // upper half of word 2. An echo_count of 15 fills the top four bits.
    EXPECT_EQ(f.body()[1] >> 16, 0xF000u);
    EXPECT_EQ(f.body()[2] >> 16, 0x0002u);
    // Shrinking drops elements from the end: 48 + 16 = 64 bits leave two words, and element 0
    // keeps its value.
    f.resize_sequence(1);
    EXPECT_EQ(f.body().size(), 2u);
    EXPECT_EQ(f.body()[1] >> 16, 0xF000u);

    packet_builder h("header");
    h.set("header_text_2", "ABCDEFGHIJKLMNOP");
    // The first character goes into the lowest byte: A to D are 0x41 to 0x44.
    EXPECT_EQ(h.body()[4], 0x44434241u);
    EXPECT_EQ(h.body().size(), 12u);

    packet_builder newer("laser_shot");
    newer.set_id_version({10, 5}).set("systime", 3);
    EXPECT_EQ(newer.id_version(), (tessel::id_version{10, 5}));
    const std::array<word, 3> raw = {1, 2, 0xFFFFFFFF};
    // Index 0, which the catalogue loop leaves out, takes its whole body as raw words under an id
    // and version chosen by the caller.
    packet_builder unknown(0u);
    unknown.set_id_version({9, 0}).raw_body(raw);
    EXPECT_EQ(std::vector<word>(unknown.body().begin(), unknown.body().end()),
              std::vector<word>(raw.begin(), raw.end()));
}

TEST(PacketBuilder, RefusesValuesItsFieldsCannotHoldWithAMessageNamingTheField)
{
    struct refusal {
        const char* what;
        std::function<void()> attempt;
        std::string message_part;
    };
    // The messages are matched by part, so an entry pins down only the words that matter to it.
    // The 16-bit entries lie one step outside the range: 65536 and -1 for unsigned, -32769 and
    // 32768 for signed.
    const std::vector<refusal> cases = {
        {"unknown type", [] { packet_builder("no_such_packet"); }, "no packet type is named \"no_such_packet\""},
        {"type index", [] { packet_builder(tessel::type_count); },
         "no packet type has the index " + std::to_string(tessel::type_count)},
        {"unknown field", [] { packet_builder("echo").set("rnage", 1); }, "echo has no field \"rnage\""},
        {"element field at top level", [] { packet_builder("header").set("id", 1); }, "header has no field \"id\""},
        {"u16 too big", [] { packet_builder("echo").set("amplitude", 65536); },
         "echo.amplitude (16 bits unsigned): 65536 does not fit"},
        {"u16 negative", [] { packet_builder("echo").set("amplitude", -1); }, "does not fit"},
        {"s16 too small", [] { packet_builder("echo").set("reflectance", -32769); },
         "echo.reflectance (16 bits signed)"},
        {"s16 too big", [] { packet_builder("echo").set("reflectance", 32768u); }, "does not fit"},
        {"fraction", [] { packet_builder("echo").set("range", 0.5); }, "is not an integer"},
        {"text in a number", [] { packet_builder("echo").set("range", "1"); }, "is not an integer"},
        {"number in a float", [] { packet_builder("units").set("range_unit", "x"); }, "is not a number"},
        {"long text", [] { packet_builder("header").set("header_text_1", "12345678901234567"); }, "is too long"},
        {"array without index", [] { packet_builder("device_geometry").set("laser_origin", 1.0); },
         "needs an element index"},
        {"index on a scalar", [] { packet_builder("echo").set("range", 0, 1); }, "is not an array"},
        {"array index", [] { packet_builder("device_geometry").set("mirror_axis", 3, 1.0); },
         "the array has 3 elements"},
        {"no sequence", [] { packet_builder("echo").resize_sequence(2); }, "echo has no sequence"},
        {"sequence name", [] { packet_builder("header").set("packet_ids", 1); }, "header has no field \"packet_ids\""},
    };
    for (const auto& c : cases) {
        try {
            c.attempt();
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << c.what << ": " << e.what();
        }
    }
    // Both ends of the signed range are accepted, and so is a double with a whole value, unlike
    // the 0.5 refused above.
    EXPECT_NO_THROW(
        packet_builder("echo").set("reflectance", -32768).set("reflectance", 32767).set("amplitude", 65535.0));
    EXPECT_NO_THROW(packet_builder("packed_key_laser_shot_2angles_hr").set("systime", ~std::uint64_t{0}));
}
