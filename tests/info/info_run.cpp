/*
 * Runs tervox-info as a subprocess and turns what it prints into values a test can compare.
 * run_info_json() fills an info_run, job() picks one job out of its object, and count(), whole(),
 * number(), numbers() and texts() convert the leaves below. A path that does not exist or a text
 * that is no number throws.
 */
#include "info_run.h"

#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <sstream>

namespace info_test {

tervox_sim::scanner_config small_room()
{
    tervox_sim::scanner_config c;
    c.frames = 2;
    c.lines_per_frame = 20;
    c.shots_per_line = 100;
    return c;
}

std::string stream_of(tervox_sim::scanner_simulator& sim)
{
    std::string bytes;
    tervox_sim::string_sink sink(bytes);
    sim.run(sink);
    return bytes;
}

info_run run_info_json(const std::vector<std::string>& arguments)
{
    std::vector<std::string> with_json{"--json"};
    with_json.insert(with_json.end(), arguments.begin(), arguments.end());
    const tervox_test::tool_result result = tervox_test::run_tool("tervox-info", with_json);
    info_run run;
    run.exit_code = result.exit_code;
    run.err = result.err;
    std::istringstream text(result.out);
    // The exit code and stderr are already stored, so a failed parse is recorded without being
    // fatal and the caller can still check both.
    try {
        boost::property_tree::read_json(text, run.object);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "no JSON object: " << e.what() << "\nstdout:\n" << result.out << "\nstderr:\n" << result.err;
    }
    return run;
}

std::uint64_t count(const json& object, const std::string& path) { return std::stoull(object.get<std::string>(path)); }
std::int64_t whole(const json& object, const std::string& path) { return std::stoll(object.get<std::string>(path)); }
double number(const json& object, const std::string& path) { return std::stod(object.get<std::string>(path)); }

std::vector<double> numbers(const json& array)
{
    std::vector<double> values;
    for (const auto& [key, element] : array) values.push_back(std::stod(element.data()));
    return values;
}

std::vector<std::string> texts(const json& array)
{
    std::vector<std::string> values;
    for (const auto& [key, element] : array) values.push_back(element.get_value<std::string>());
    return values;
}

const json& job(const json& object, std::size_t j)
{
    const json& jobs = object.get_child("jobs");
    auto it = jobs.begin();
    // Children have no index, so the list is walked. With two jobs, j = 2 reaches end() and
    // throws. The returned reference points into object, which must outlive it.
    for (std::size_t k = 0; k < j && it != jobs.end(); ++k) ++it;
    if (it == jobs.end()) throw std::out_of_range("no job " + std::to_string(j) + " in the JSON object");
    return it->second;
}

} // namespace info_test
