#pragma once
// The ground truth as CSV text: a header line, then one line per target with
// numbers written so that they read back exactly ("nan" where there is none).
//
// job,shot,frame,time,reference_time,x,y,z,amplitude,reflectance,deviation,
// temperature,facet,echo_position,flags,echo_flags,surface

#include "simulator/scanner_simulator.h"

#include <ostream>
#include <string_view>
#include <vector>

namespace tervox_sim {

inline constexpr std::string_view truth_csv_header = "job,shot,frame,time,reference_time,x,y,z,amplitude,reflectance,"
                                                     "deviation,temperature,facet,echo_position,flags,echo_flags,"
                                                     "surface";

// Writes the lines of one job's targets (without the header line).
void write_truth_csv_lines(std::ostream& out, const std::vector<truth_point>& points, unsigned job);
// The header line and the targets of every job of a finished run.
void write_truth_csv(std::ostream& out, const scanner_simulator& simulator);

} // namespace tervox_sim
