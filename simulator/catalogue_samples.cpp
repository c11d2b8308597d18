/*
 * Walks the fields of a type's layout in order and gives each one a value from value_for that fits
 * its kind and width. A running number n starts at salt and moves on with each value set, so the
 * same type and salt give the same packet again.
 */
#include "simulator/catalogue_samples.h"

#include "packets/layout_table.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tervox_sim {
namespace {

using tessel::field_kind;
using tessel::field_layout;

field_value value_for(const field_layout& f, std::uint64_t n, std::string_view text)
{
    switch (f.kind) {
    case field_kind::unsigned_int:
    case field_kind::array_unsigned: {
        // A shift by 64 would be undefined, so a full-width field gets its mask directly; for 3
        // bits top is 7.
        const std::uint64_t top = f.width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << f.width) - 1;
        return ((n + 1) * 0x9E3779B97F4A7C15ull >> 7) & top;
    }
    case field_kind::signed_int: {
        const std::int64_t half = f.width >= 64 ? INT64_MAX : (std::int64_t{1} << (f.width - 1)) - 1;
        // The remainder runs from 0 to half. For 8 bits half is 127, so n = 1 gives 7919 % 128 -
        // 63 = 48, and the results stay within -63 to 64.
        return static_cast<std::int64_t>((n * 7919) % static_cast<std::uint64_t>(half + 1)) - half / 2;
    }
    case field_kind::f32:
    case field_kind::array_f32:
    case field_kind::f64:
        return static_cast<double>(n) * 1.5 + 0.25;
    default:
        return text.substr(0, f.count);
    }
}

} // namespace

packet_builder sample_packet(unsigned type_index, std::uint32_t salt)
{
    packet_builder p(type_index);
    const std::string_view name = tessel::type_name(type_index);
    std::uint64_t n = salt;
    for (const field_layout& f : tessel::layout_of(type_index).fields) {
        // The marks of a sequence hold no value, and the builder's field search would throw on
        // them.
        if (f.kind == field_kind::sequence || f.kind == field_kind::sequence_end) continue;
        const bool array = f.kind == field_kind::array_unsigned || f.kind == field_kind::array_f32;
        for (std::size_t k = 0; k < (f.in_element ? 2u : 1u); ++k) {
            for (std::size_t i = 0; i < (array ? f.count : 1u); ++i) {
                const field_value v = value_for(f, n++, name);
                if (f.in_element && array)
                    p.set_element(k, f.name, i, v);
                else if (f.in_element)
                    p.set_element(k, f.name, v);
                else if (array)
                    p.set(f.name, i, v);
                else
                    p.set(f.name, v);
            }
        }
    }
    return p;
}

} // namespace tervox_sim
