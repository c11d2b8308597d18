#pragma once
// The catalogue of the 130 packet types and "unknown": names, (id, version) pairs,
// the mapping of any received pair to a type index, and the named packet classes.

#include "packets/packet_selection.h"

#include <cstdint>
#include <string_view>

namespace tessel {

// Type indices by name: type::units == 121.
namespace type {
enum index : unsigned {
#define TV_TYPE(index, name, id, version, classes) name = index,
#include "packets/catalogue.def"
#undef TV_TYPE
};
} // namespace type

struct id_version {
    std::uint32_t id = 0;
    std::uint32_t version = 0;
    constexpr bool operator==(const id_version&) const = default;
};

// The type index of any (id, version): the entry of that version, the newest entry
// for a version above it, the one entry of a single-entry id, else 0 ("unknown").
unsigned type_index_of(std::uint32_t id, std::uint32_t version) noexcept;

// The lowest version that maps to the same type index as (id, version): the
// packet's own version for an older version of a multi-version id.
std::uint32_t lowest_version_of_same_type(std::uint32_t id, std::uint32_t version) noexcept;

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
