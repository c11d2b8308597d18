#pragma once
// Stream files of the scanner simulator with their ground truth, and the checks of
// converted points against that truth.

#include "point_files.h"
#include "simulator/scanner_simulator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace convert_test {

// A small scan of the room: several echoes per shot, shots without any, four facets.
tervox_sim::scanner_config room_scan();
// A scan inside a closed sphere without dropouts: every shot has exactly one echo,
// so every frame ends with a shot that has a target and the end-of-frame
// indication comes with the frame's last point, whatever the batch size.
tervox_sim::scanner_config enclosed_scan();

// Writes the stream of the configuration to path and keeps the simulator for its truth.
std::unique_ptr<tervox_sim::scanner_simulator> write_scan(const tervox_sim::scanner_config& config,
                                                          const std::string& path);

// Coordinates within 1e-4 m of the truth and the attributes as the library reports them.
::testing::AssertionResult matches_truth(const csv_point& point, const tervox_sim::truth_point& truth);

} // namespace convert_test
