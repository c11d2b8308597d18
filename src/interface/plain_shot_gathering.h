#pragma once
// Finds, in the words of a stream, the run of plain shot and echo packets that a
// consumer would handle one by one, for it to take in one pass.

#include "packets/basic_buffer.h"
#include "packets/basic_packets.h"
#include "packets/plain_shot_run.h"

namespace tessel {

// Gathers into `run` the packets from `begin` (a start word) on while each is a shot
// packet (laser_shot_2angles) or, after one, an echo packet (echo): a short id whose
// version walk offers it to those selected types alone, exactly the type's fixed part
// in plain words, and the next start word within `end`. Stops before the first other
// packet, before a shot beyond the run's room and at an echo beyond it; returns where.
basic_buffer::word* gather_plain_shot_run(basic_packets& consumer, basic_buffer::word* begin, basic_buffer::word* end,
                                          plain_shot_run& run);

} // namespace tessel
