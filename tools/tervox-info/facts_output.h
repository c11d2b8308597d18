#pragma once
// The figures of a stream as text for people, or as one JSON object for scripts.
//
// The JSON object's keys are fixed (scripts read them):
//   uri, size (null for a live stream), bytes_read, end ("end of input",
//   "interrupted", "failure"), failure_count,
//   failures [{message, bytes_read}], jobs [{number, name, description,
//   header_texts {instrument_type, serial_number, software}, units {range_unit,
//   line_circle_count, frame_circle_count, time_unit, amplitude_unit} or null,
//   geometry {laser_origin, laser_direction, mirror_center, mirror_axis,
//   line_angle_offset, facets [{normal, distance, angle_to_axis_degrees}]} or null,
//   frames, frames_ended, lines, shots, time_steps_back (shots timed before the
//   shot before them), points, measurement_ended, echoes_per_shot [count of shots
//   with 0, 1, ... echoes], packets {type name: count}, unknown_packets [{id,
//   version, count}], pps {pulses, referenced}, time {first, last, span} or null,
//   bounds {min [x, y, z], max [x, y, z]} or null}].

#include "stream_facts.h"

#include <iosfwd>

namespace tervox_info {

void print_text(std::ostream& out, const stream_facts& facts);
void print_json(std::ostream& out, const stream_facts& facts);

} // namespace tervox_info
