/*
 * Runs hand-made start words through decode_header and compares the id, version and body range
 * that come back, then checks how the short-id table stores and looks up its pairs. The low byte
 * of the start word picks the form: 0xFF reads id and version from the next word, 0xFE stands for
 * void data, and a lower value is looked up in the table. The table must therefore be filled by
 * assign before a packet with a short id is decoded, or the id comes back as 0.
 */
#include "packets/catalogue.h"
#include "packets/packet_header.h"
#include "packets/short_id_table.h"

#include "support/packet_words.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tessel;
using namespace packet_words;

namespace {

// The body pointers in the result point into p, so the vector must outlive the header and keep its
// size. Without a table argument every short id has no entry.
packet_header decode(std::vector<word>& p, const short_id_table& table = {})
{
    return decode_header(p.data(), p.data() + p.size(), table);
}

} // namespace

TEST(PacketHeader, LongHeaderCarriesIdAndVersionInWordOne)
{
    // Word one holds the id in its high half and the version in its low half: 0x00020001 is id 2,
    // version 1. The body starts behind it.
    std::vector<word> p{0xFFFFFFFFu, 0x00020001u, 5, 6};
    const packet_header h = decode(p);
    EXPECT_EQ(h.id, 2u);
    EXPECT_EQ(h.version, 1u);
    EXPECT_EQ(h.body_begin, p.data() + 2);
    EXPECT_EQ(h.body_end, p.data() + 4);
}

TEST(PacketHeader, OnlyTheLowByteOfTheStartWordCounts)
{
    std::vector<word> p{0x123456FFu, 0xFFFF0010u};
    const packet_header h = decode(p);
    EXPECT_EQ(h.id, 0xFFFFu);
    EXPECT_EQ(h.version, 0x10u);
}

TEST(PacketHeader, VoidHeaderIsVoidDataWithTheBodyAtWordOne)
{
    std::vector<word> p{0xFFFFFFFEu, 9};
    const packet_header h = decode(p);
    EXPECT_EQ(h.id, 65535u);
    EXPECT_EQ(h.version, 65535u);
    EXPECT_EQ(h.body_begin, p.data() + 1);
    EXPECT_EQ(type_index_of(h.id, h.version), type::void_data);
}

TEST(PacketHeader, ShortIdWithoutEntryIsUnknownWithTheShortIdAsVersion)
{
    std::vector<word> p{0xFFFFFF03u, 1, 2};
    const packet_header h = decode(p);
    EXPECT_EQ(h.id, 0u);
    EXPECT_EQ(h.version, 3u);
    EXPECT_EQ(h.body_begin, p.data() + 1);
    EXPECT_EQ(type_index_of(h.id, h.version), type::unknown);
}

TEST(PacketHeader, LongHeaderWithoutItsSecondWordHasAnEmptyBody)
{
    // The start word announces a second word that does not exist, so the decoder must fall back to
    // id 0 without reading past the end.
    std::vector<word> p{0xFFFFFFFFu};
    const packet_header h = decode(p);
    EXPECT_EQ(h.id, 0u);
    EXPECT_EQ(h.body_begin, h.body_end);
}

TEST(ShortIdTable, ShortIdsFromTheTableAndEntriesKeptUntilOverwritten)
{
    short_id_table table;
    table.assign(1, 10, 2);
    table.assign(2, 11, 0);
    std::vector<word> first{0xFFFFFF01u}, second{0xFFFFFF02u};
    EXPECT_EQ(decode(first, table).id, 10u);
    EXPECT_EQ(decode(first, table).version, 2u);
    EXPECT_EQ(decode(second, table).id, 11u);
    EXPECT_EQ(decode(second, table).version, 0u);

    table.assign(1, 12, 1); // a later header with one entry
    EXPECT_EQ(table.lookup(1), (id_version{12, 1}));
    EXPECT_EQ(table.lookup(2), (id_version{11, 0}));
    EXPECT_EQ(table.size(), 2u);
}

TEST(ShortIdTable, GrowsWithEmptyEntriesAndNeverShrinks)
{
    short_id_table table;
    table.assign(5, 42, 0);
    EXPECT_EQ(table.size(), 5u);
    EXPECT_EQ(table.lookup(5), (id_version{42, 0}));
    EXPECT_EQ(table.lookup(3), (id_version{0, 0})) << "entries made by growth are (0, 0)";
    EXPECT_EQ(table.lookup(6), (id_version{0, 6})) << "beyond the entries: id 0 and the short id";
    table.assign(2, 10, 1);
    EXPECT_EQ(table.size(), 5u);
}

TEST(ShortIdTable, ShortIdZeroTakesTheNextNumberAnd255AssignsNothing)
{
    short_id_table table;
    // Short id 0 appends: the first call fills entry 1, the second entry 2, which is where pair
    // (11, 0) is looked up below.
    table.assign(0, 10, 0);
    table.assign(0, 11, 0);
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.lookup(2), (id_version{11, 0}));

    table.assign(255, 12, 0);
    EXPECT_EQ(table.size(), 2u);

    table.assign(254, 13, 0);
    EXPECT_EQ(table.size(), 254u);
    EXPECT_EQ(table.lookup(254), (id_version{13, 0}));
    table.assign(0, 14, 0); // the next number would be 255, which no start word can carry
    EXPECT_EQ(table.size(), 254u);
    EXPECT_EQ(table.lookup(254), (id_version{13, 0}));
}
