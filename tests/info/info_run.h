#pragma once
// tervox-info run as a subprocess with --json, its object read back with Boost's
// property tree (arrays as children with empty keys, every value as text).

#include "simulator/scanner_simulator.h"
#include "support/tool_process.h"

#include <boost/property_tree/ptree.hpp>

#include <string>
#include <vector>

namespace info_test {

using json = boost::property_tree::ptree;

struct info_run {
    int exit_code = -1;
    std::string err;
    json object;
};

// A small scan of the simulator's room: 2 frames of 20 lines of 100 shots.
tervox_sim::scanner_config small_room();
// The stream of the simulator's run, in memory; the simulator keeps the truth.
std::string stream_of(tervox_sim::scanner_simulator& sim);

// Runs tervox-info --json with the arguments; a run that prints no JSON object fails the test.
info_run run_info_json(const std::vector<std::string>& arguments);

// A value at a path ("units.range_unit"), read from its text: Boost's own typed
// getters draw a false warning of an uninitialised value from some compilers.
std::uint64_t count(const json& object, const std::string& path);
std::int64_t whole(const json& object, const std::string& path);
double number(const json& object, const std::string& path);

// The elements of a JSON array, as numbers or as texts.
std::vector<double> numbers(const json& array);
std::vector<std::string> texts(const json& array);
// The one job object of number j.
const json& job(const json& object, std::size_t j);

} // namespace info_test
