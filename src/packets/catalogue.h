#pragma once
// The catalogue of the packet types and "unknown": names, (id, version) pairs,
// the mapping of any received pair to a type index, and the named packet classes.

#include "packets/packet_selection.h"

#include <cstdint>
#include <string_view>

namespace tessel {

// Type indices by name (type::units), in the catalogue's row order.
namespace type {
enum index : unsigned {
#define TV_TYPE(name, id, version, classes) name,
#include "packets/catalogue.def"
#undef TV_TYPE
};
} // namespace type

struct id_version {
    std::uint32_t id = 0;
    std::uint32_t version = 0;
    constexpr bool operator==(const id_version&) const = default;
};

// The catalogue entries of one id: the type index of each of its versions (which
// run from 0 to count - 1), or the one entry of a single-entry id.
struct id_entries {
    static constexpr unsigned max_versions = 16;
    std::uint32_t id = 0;
    unsigned count = 0; // 0 for an id not in the catalogue
    std::uint8_t by_version[max_versions] = {};
    std::uint8_t single = 0;

    // The entry of that version, the newest entry for a version above it, the one
    // entry of a single-entry id, else 0 ("unknown").
    constexpr unsigned type_of(std::uint32_t version) const noexcept
    {
        return count <= 1 ? single : by_version[version < count ? version : count - 1];
    }
    // The lowest version that maps to the same type as `version`.
    constexpr std::uint32_t lowest_version_of(std::uint32_t version) const noexcept
    {
        return count <= 1 ? 0 : version < count ? version : count - 1;
    }
};

// The entries of an id: constant time, no search.
const id_entries& entries_of(std::uint32_t id) noexcept;

// The type index of any (id, version): the entry of that version, the newest entry
// for a version above it, the one entry of a single-entry id, else 0 ("unknown").
inline unsigned type_index_of(std::uint32_t id, std::uint32_t version) noexcept
{
    return entries_of(id).type_of(version);
}

// Catalogue name of a type index, and of an (id, version) pair.
std::string_view type_name(unsigned type_index) noexcept;
inline std::string_view type_name(std::uint32_t id, std::uint32_t version) noexcept
{
    return type_name(type_index_of(id, version));
}

// The catalogue's (id, version) of a type index.
id_version catalogue_entry(unsigned type_index) noexcept;

// (id, version) of a type name; (0, 0), the type "unknown", for a name not in the catalogue.
id_version id_version_of(std::string_view name);

// The packet selection of a class name ("all", "status", ...); empty for any other text.
packet_selection class_selection(std::string_view class_name) noexcept;

} // namespace tessel
