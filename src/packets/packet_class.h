#pragma once
// Bits of the named packet classes, as the catalogue lists them per type.

#include <cstdint>

namespace tessel {

enum packet_class_bit : std::uint32_t {
    TV_CLASS_PROTOCOL = 1u << 0,
    TV_CLASS_ATTRIBUTE = 1u << 1,
    TV_CLASS_INSTRUMENT = 1u << 2,
    TV_CLASS_DEBUG = 1u << 3,
    TV_CLASS_DATA = 1u << 4,
    TV_CLASS_SCAN = 1u << 5,
    TV_CLASS_WAVE = 1u << 6,
    TV_CLASS_DEPRECATED = 1u << 7,
    TV_CLASS_INTERNAL = 1u << 8,
    TV_CLASS_PACKED = 1u << 9,
    TV_CLASS_NOTIFY = 1u << 10,
    TV_CLASS_STATUS = 1u << 11,
    TV_CLASS_LEGACY = 1u << 12,
};

} // namespace tessel
