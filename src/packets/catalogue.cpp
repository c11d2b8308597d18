/*
 * Turns the catalogue rows into lookup tables and answers questions about packet types from them.
 * A received id goes through a page table to its slot, whose entries map the version to a type
 * index, which is also a row number. An id without a row ends in slot 0, whose zeros give type 0.
 * The id tables are made at compile time; the name and class tables are made from the same rows on
 * first use.
 */
#include "packets/catalogue.h"

#include "packets/packet_class.h"

#include <array>
#include <map>
#include <string>

namespace tessel {
namespace {

struct catalogue_row {
    std::string_view name;
    std::uint32_t id;
    std::uint32_t version;
    std::uint32_t classes;
};

constexpr catalogue_row rows[] = {
#define TV_TYPE(name, id, version, classes) {#name, id, version, classes},
#include "packets/catalogue.def"
#undef TV_TYPE
};
// A type index is used directly as a row number, so the rows and the type enumeration must have
// the same length.
static_assert(std::size(rows) == type_count);

constexpr unsigned max_versions = id_entries::max_versions;
using id_slot = id_entries;

constexpr unsigned distinct_id_count()
{
    unsigned n = 0;
    for (unsigned t = 1; t < type_count; ++t) {
        bool seen = false;
        // A row counts only if no earlier row has its id. Row 0 is left out, since slot 0 is
        // reserved for ids without a row.
        for (unsigned u = 1; u < t; ++u) seen = seen || rows[u].id == rows[t].id;
        n += !seen;
    }
    return n;
}
constexpr unsigned slot_count = distinct_id_count();

using slot_table = std::array<id_slot, slot_count + 1>; // slot 0: ids not in the catalogue

constexpr slot_table make_slots()
{
    slot_table slots{};
    unsigned used = 1;
    for (unsigned t = 1; t < type_count; ++t) {
        unsigned s = 1;
        while (s < used && slots[s].id != rows[t].id) ++s;
        if (s == used) slots[used++].id = rows[t].id;
        ++slots[s].count;
        // Later rows of an id overwrite this, which does not matter: type_of reads it only while
        // count is 0 or 1.
        slots[s].single = static_cast<std::uint8_t>(t);
        // A version of 16 or more has no place in by_version. A single-entry id is mapped without
        // it; for an id with several rows, the gap left behind fails the check below.
        if (rows[t].version < max_versions) slots[s].by_version[rows[t].version] = static_cast<std::uint8_t>(t);
    }
    return slots;
}
constexpr slot_table slots = make_slots();

// type_of sends newer versions to by_version[count - 1], so a gap would map known versions to type
// 0. Versions 0, 1 and 3 give count 3 and an empty entry 2, and the build stops.
constexpr bool multi_version_ids_are_dense()
{
    for (unsigned s = 1; s <= slot_count; ++s) {
        if (slots[s].count == 1) continue;
        if (slots[s].count > max_versions) return false;
        for (unsigned v = 0; v < slots[s].count; ++v)
            if (slots[s].by_version[v] == 0) return false;
    }
    return true;
}
static_assert(multi_version_ids_are_dense(), "versions of an id must run from 0 to k");

// Two-level direct table from a 16-bit id to its slot: the high byte picks a page,
// the low byte the slot within it; constant time, built from the catalogue rows.
constexpr unsigned page_count()
{
    unsigned n = 1; // page 0 is all empty
    for (unsigned hi = 0; hi < 256; ++hi) {
        bool used = false;
        for (unsigned s = 1; s <= slot_count; ++s) used = used || (slots[s].id >> 8) == hi;
        n += used;
    }
    return n;
}

struct id_pages {
    std::uint8_t top[256] = {};
    std::uint8_t page[page_count()][256] = {};
};

constexpr id_pages make_pages()
{
    id_pages p{};
    unsigned next = 1;
    for (unsigned s = 1; s <= slot_count; ++s) {
        const unsigned hi = slots[s].id >> 8;
        // 0 means that the high byte has no page yet, so numbering starts at 1 and page 0 stays
        // empty.
        if (p.top[hi] == 0) p.top[hi] = static_cast<std::uint8_t>(next++);
        // If id 0x0203 has slot 7 and its high byte is the first one met, top[2] is 1 and
        // page[1][3] is 7.
        p.page[p.top[hi]][slots[s].id & 0xFF] = static_cast<std::uint8_t>(s);
    }
    return p;
}
constexpr id_pages pages = make_pages();

const id_slot& slot_of(std::uint32_t id) noexcept
{
    // top has 256 entries, so a wider id must be turned away before its high part becomes an
    // index.
    if (id > 0xFFFF) return slots[0];
    return slots[pages.page[pages.top[id >> 8]][id & 0xFF]];
}

// bit must be exactly one of the lowest 13 bits: the search ends only on an equal power of two,
// whose exponent is the table index.
const packet_selection& selection_of_class_bits(std::uint32_t bit)
{
    // One selection per class bit, made once.
    static const auto table = [] {
        std::array<packet_selection, 13> t{};
        for (unsigned b = 0; b < t.size(); ++b)
            for (unsigned type_index = 0; type_index < type_count; ++type_index)
                if (rows[type_index].classes & (1u << b)) t[b].set(type_index);
        return t;
    }();
    unsigned b = 0;
    while ((1u << b) != bit) ++b;
    return table[b];
}

} // namespace

const id_entries& entries_of(std::uint32_t id) noexcept { return slot_of(id); }

std::string_view type_name(unsigned type_index) noexcept
{
    return type_index < type_count ? rows[type_index].name : rows[0].name;
}

id_version catalogue_entry(unsigned type_index) noexcept
{
    if (type_index >= type_count) return {};
    return {rows[type_index].id, rows[type_index].version};
}

id_version id_version_of(std::string_view name)
{
    // std::less<> lets find compare a string_view with the keys without building a string.
    static const std::map<std::string, id_version, std::less<>> by_name = [] {
        std::map<std::string, id_version, std::less<>> m;
        for (const auto& r : rows) m.emplace(std::string(r.name), id_version{r.id, r.version});
        return m;
    }();
    const auto it = by_name.find(name);
    return it == by_name.end() ? id_version{} : it->second;
}

packet_selection class_selection(std::string_view class_name) noexcept
{
    struct named_class {
        std::string_view name;
        std::uint32_t bit;
    };
    static constexpr named_class classes[] = {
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
    if (class_name == "all") return packet_selection::all();
    for (const auto& c : classes)
        if (c.name == class_name) return selection_of_class_bits(c.bit);
    return {};
}

} // namespace tessel
