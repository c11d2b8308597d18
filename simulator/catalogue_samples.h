#pragma once
// A sample packet of any catalogue type: every field set to a value that fits it
// (numbers that differ from field to field, texts that name the type), and two
// sequence elements where the type has a sequence. For streams that show every
// type and for tests; the values mean nothing.

#include "simulator/packet_builder.h"

#include <cstdint>

namespace tervox_sim {

packet_builder sample_packet(unsigned type_index, std::uint32_t salt = 0);

} // namespace tervox_sim
