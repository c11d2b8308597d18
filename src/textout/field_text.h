#pragma once
// The text of a packet's fields, made from its layout: the field kinds decide how
// each value is written, so every packet type is printed by the same walk.

#include "packets/layout_table.h"
#include "packets/packet_view.h"

#include <cstddef>
#include <ostream>

namespace tessel {

// Writes ", " and the text of each field of `layout` in layout order, reading the
// values from `body`; the sequence, if any, has `element_count` elements. The
// stream's number format is the caller's (decimal integers, scientific floats).
void write_fields(std::ostream& out, const packet_layout& layout, const field_window& body, std::size_t element_count);

} // namespace tessel
