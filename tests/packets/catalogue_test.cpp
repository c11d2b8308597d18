/*
 * Checks the packet catalogue in both directions, from an id and version to a type index and from
 * a name back to its id and version, and then what is built on it: the class selections and the
 * text of packet_error. Many tests walk the indexes from 0 to type_count - 1, where 0 is the
 * unknown type. The class test reads the catalogue's rows a second time through its own macro and
 * compares them with what class_selection() returns.
 */
#include "packets/catalogue.h"
#include "packets/packet_class.h"
#include "packets/packet_error.h"

#include <gtest/gtest.h>

#include <iterator>

#include <string>
#include <string_view>

using namespace tessel;

// A version above the highest known one resolves to the highest: id 10 with version 5 gives
// laser_shot_2angles, whose own version is 2. The largest 32-bit version must do the same, which a
// signed comparison would break.
TEST(Catalogue, VersionsOfAnIdAndVersionsAboveTheHighestKnown)
{
    EXPECT_EQ(type_index_of(2, 7), type::units_2);
    EXPECT_EQ(type_index_of(2, 1), type::units_1);
    EXPECT_EQ(type_index_of(2, 0), type::units);
    EXPECT_EQ(type_index_of(10001, 8), type::hk_rng_8);
    EXPECT_EQ(type_index_of(10001, 200), type::hk_rng_8);
    EXPECT_EQ(type_index_of(10001, 0xFFFFFFFFu), type::hk_rng_8);
    EXPECT_EQ(type_index_of(10, 5), type::laser_shot_2angles);
}

TEST(Catalogue, SingleEntryIdsMatchEveryVersion)
{
    EXPECT_EQ(type_index_of(65535, 0), type::void_data);
    EXPECT_EQ(type_index_of(65535, 65535), type::void_data);
    // The entry's own version is 60926, yet 0 matches as well. A search for the highest version
    // not above the one asked for would find nothing here.
    EXPECT_EQ(type_index_of(65226, 0), type::datagram_separator);
    EXPECT_EQ(type_index_of(65226, 60926), type::datagram_separator);
    EXPECT_EQ(type_index_of(65226, 70000), type::datagram_separator);
    EXPECT_EQ(type_index_of(4, 3), type::device_geometry);
}

// One id can change its name with the version, so a name needs both numbers: 10007 is hk_pwr_1 at
// version 0, hk_bat_1 at 1, and hk_bat_2 from 2 upwards.
TEST(Catalogue, SharedIdsOfDifferentlyNamedTypes)
{
    EXPECT_EQ(type_name(10003, 0), "hk_pwr");
    EXPECT_EQ(type_name(10003, 1), "hk_bat");
    EXPECT_EQ(type_name(10003, 9), "hk_bat");
    EXPECT_EQ(type_name(10007, 0), "hk_pwr_1");
    EXPECT_EQ(type_name(10007, 1), "hk_bat_1");
    EXPECT_EQ(type_name(10007, 2), "hk_bat_2");
    EXPECT_EQ(type_name(10007, 3), "hk_bat_2");
    EXPECT_EQ(type_name(21, 0), "generic_end");
    EXPECT_EQ(type_name(21, 1), "context_end");
    EXPECT_EQ(type_name(21, 40), "context_end");
}

TEST(Catalogue, UnknownIds)
{
    // Ids are compared in all 32 bits. Cut to 16 bits, 0x10002 would become 2, the id of the units
    // types, and 0xFFFFFFFF would become 65535, the id of void_data.
    for (std::uint32_t id : {0u, 9u, 50008u, 50009u, 70000u, 0x10002u, 0xFFFFFFFFu})
        EXPECT_EQ(type_index_of(id, 0), type::unknown) << id;
    EXPECT_EQ(type_index_of(9, 3), type::unknown);
    EXPECT_EQ(type_name(50008, 0), "unknown");
}

TEST(Catalogue, NamesAndTheirIdsRoundTrip)
{
    // With one argument type_name() takes a type index, not a packet id.
    EXPECT_EQ(type_name(0u), "unknown");
    EXPECT_EQ(type_name(type::IMU_data), "IMU_data");
    EXPECT_EQ(type_name(type::wfm_dg_shp), "wfm_dg_shp");
    EXPECT_EQ(id_version_of("laser_shot_2angles"), (id_version{10, 2}));
    EXPECT_EQ(id_version_of("datagram_separator"), (id_version{65226, 60926}));
    // A name that is not found gives {0, 0}, the same pair that the unknown type has, so callers
    // cannot tell the two apart by the result.
    EXPECT_EQ(id_version_of("no_such_packet"), (id_version{0, 0}));
    EXPECT_EQ(id_version_of(""), (id_version{0, 0}));
    EXPECT_EQ(id_version_of("Units"), (id_version{0, 0})) << "names are case-sensitive";

    std::string_view previous;
    // Each row goes from index to name, to id and version, and back to the index. Two rows that
    // shared a name or an id and version would fail, since a lookup can return only one of them.
    for (unsigned t = 0; t < type_count; ++t) {
        const std::string_view name = type_name(t);
        const id_version iv = id_version_of(name);
        EXPECT_EQ(iv, catalogue_entry(t)) << name;
        EXPECT_EQ(type_index_of(iv.id, iv.version), t) << name;
        // Row 0, "unknown", stands outside the order, so the first comparison is row 2 with row 1.
        // The comparison is strict and by character code, which puts capitals before small
        // letters.
        if (t > 1) {
            EXPECT_LT(previous, name) << "ordered by name";
        }
        previous = name;
    }
}

// The rows' class bits, read from the catalogue by a macro of the test's own.
constexpr unsigned row_classes[] = {
#define TV_TYPE(name, id, version, classes) static_cast<unsigned>(classes),
#include "packets/catalogue.def"
#undef TV_TYPE
};

TEST(Catalogue, EachClassHoldsTheRowsThatNameIt)
{
    // The rows are matched by position, so the macro's table must have exactly one element for
    // each type index.
    static_assert(std::size(row_classes) == type_count);
    const struct {
        const char* name;
        unsigned bit;
    } classes[] = {
        {"protocol", TV_CLASS_PROTOCOL},
        {"attribute", TV_CLASS_ATTRIBUTE},
        {"instrument", TV_CLASS_INSTRUMENT},
        {"debug", TV_CLASS_DEBUG},
        {"data", TV_CLASS_DATA},
        {"scan", TV_CLASS_SCAN},
        {"wave", TV_CLASS_WAVE},
        {"deprecated", TV_CLASS_DEPRECATED},
        {"internal", TV_CLASS_INTERNAL},
        {"packed", TV_CLASS_PACKED},
        {"notify", TV_CLASS_NOTIFY},
        {"status", TV_CLASS_STATUS},
        {"legacy", TV_CLASS_LEGACY},
    };
    for (const auto& c : classes) {
        const packet_selection members = class_selection(c.name);
        // An unrecognised class name gives an empty selection rather than an error, so a misspelt
        // name in the table above is caught here.
        EXPECT_FALSE(members.none()) << c.name;
        for (unsigned t = 0; t < type_count; ++t)
            EXPECT_EQ(members.test(t), (row_classes[t] & c.bit) != 0) << c.name << ": " << type_name(t);
    }
    EXPECT_EQ(class_selection("all").count(), type_count);
    EXPECT_TRUE(class_selection("none").none());
    // Class names are matched exactly: another case, an empty name or a trailing space selects
    // nothing.
    EXPECT_TRUE(class_selection("Status").none());
    EXPECT_TRUE(class_selection("").none());
    EXPECT_TRUE(class_selection("all ").none());
}

TEST(Catalogue, ClassMembers)
{
    const packet_selection all = class_selection("all");
    // The unknown type belongs to "all", which is why that selection counts type_count members and
    // not one fewer.
    EXPECT_TRUE(all.test(type::unknown));
    EXPECT_EQ(all, packet_selection::all());

    const packet_selection scan = class_selection("scan");
    const packet_selection data = class_selection("data");
    for (unsigned t = 0; t < type_count; ++t) {
        const bool internal_shot = t == type::laser_shot_3angles || t == type::laser_shot_6angles;
        // This holds in one direction only: scan may have members that are not in data, and the
        // three excepted types are not checked at all.
        if (data.test(t) && t != type::IMU_data && !internal_shot) {
            EXPECT_TRUE(scan.test(t)) << "data without IMU_data and the internal shots is in scan: " << type_name(t);
        }
        if (class_selection("instrument").test(t)) {
            EXPECT_TRUE(class_selection("attribute").test(t)) << type_name(t);
        }
        if (class_selection("legacy").test(t)) {
            EXPECT_TRUE(class_selection("status").test(t)) << type_name(t);
        }
        // This one holds both ways: a type is in status exactly when its name starts with "hk_",
        // so hk_rtc is in and header is not. A new type with that prefix needs the status class.
        EXPECT_EQ(class_selection("status").test(t), type_name(t).substr(0, 3) == "hk_") << type_name(t);
    }
    const packet_selection wave = class_selection("wave");
    for (unsigned t : {type::sbl_dg_data, type::sbl_dg_data_compressed, type::sbl_dg_header, type::sbl_dg_parameters})
        EXPECT_TRUE(wave.test(t));
    const packet_selection notify = class_selection("notify");
    EXPECT_TRUE(notify.test(type::alert));
    EXPECT_TRUE(notify.test(type::unsolicited_message_1));
    EXPECT_TRUE(class_selection("protocol").test(type::void_data));
    EXPECT_TRUE(class_selection("protocol").test(type::datagram_separator));
    EXPECT_FALSE(class_selection("protocol").test(type::unknown));
}

TEST(PacketSelection, BitIOfWordIDiv32)
{
    packet_selection s;
    const unsigned last = type_count - 1;
    s.set(121); // word 3, bit 25
    s.set(last);
    // When the last index lies between 96 and 127 it shares word 3 with bit 121, and the expected
    // value must then hold both bits.
    EXPECT_EQ(s.word(3), (1u << 25) | (last / 32 == 3 ? 1u << (last % 32) : 0u));
    EXPECT_EQ(s.word(last / 32) & (1u << (last % 32)), 1u << (last % 32));
    EXPECT_EQ(s.count(), 2u);
    s.reset(last);
    EXPECT_FALSE(s.test(last));
    packet_selection u = class_selection("wave");
    u |= s;
    // The four wave types and bit 121, the only one left in s after the reset, make five. A type
    // added to the wave class changes this count.
    EXPECT_EQ(u.count(), 5u);
}

TEST(PacketError, NamesTheTypeOfTheIdAndVersionAfterTheBuildPrefix)
{
    const packet_error e(10, 2, "missing packet data", "basic_packets.cpp", 77);
    EXPECT_STREQ(
        e.what(),
        "orvalis : 520M : x86_windows_vc90 : basic_packets.cpp : 77 : laser_shot_2angles: missing packet data");
    const tessel_exception& base = e;
    EXPECT_STREQ(base.what(), e.what());

    // The name in the text follows the catalogue's lookup rules: id 9 is not known and reads
    // "unknown", while version 7 of id 10003 takes the name of its highest version, hk_bat.
    const packet_error unknown(9, 0, "x", "f.cpp", 1);
    EXPECT_STREQ(unknown.what(), "orvalis : 520M : x86_windows_vc90 : f.cpp : 1 : unknown: x");
    const packet_error newer(10003, 7, "x", "f.cpp", 1);
    EXPECT_STREQ(newer.what(), "orvalis : 520M : x86_windows_vc90 : f.cpp : 1 : hk_bat: x");
}
