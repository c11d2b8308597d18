/*
 * Turns ground truth into comma-separated text, one line per point, job after job under a single
 * header line. The field calls fix the column order, so they and truth_csv_header must change
 * together.
 */
#include "simulator/truth_csv.h"

#include <charconv>
#include <cmath>
#include <string>

namespace tervox_sim {
namespace {

// Shortest text that reads back to the same value.
template <class T>
void put_number(std::string& line, T v)
{
    if constexpr (std::is_floating_point_v<T>) {
        // to_chars may write a NaN with a sign or a suffix, depending on the platform; this gives
        // one spelling.
        if (std::isnan(v)) {
            line += "nan";
            return;
        }
    }
    // Room enough for the shortest form of any double and for a 64-bit integer's 20 digits.
    char text[40];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    line.append(text, end);
}

} // namespace

void write_truth_csv_lines(std::ostream& out, const std::vector<truth_point>& points, unsigned job)
{
    std::string line;
    for (const truth_point& p : points) {
        line.clear();
        put_number(line, job);
        // Taking v by its own type keeps floats short: 0.1f prints as 0.1, not as the digits of
        // its double value.
        const auto field = [&](auto v) {
            line += ',';
            put_number(line, v);
        };
        field(p.shot);
        field(p.frame);
        field(p.time_seconds);
        field(p.reference_seconds);
        field(p.x);
        field(p.y);
        field(p.z);
        field(p.amplitude);
        field(p.reflectance);
        field(p.deviation);
        field(p.temperature);
        field(p.facet);
        field(p.echo_position);
        field(p.flags);
        field(p.echo_flags);
        field(p.surface);
        line += '\n';
        out << line;
    }
}

void write_truth_csv(std::ostream& out, const scanner_simulator& simulator)
{
    out << truth_csv_header << '\n';
    for (unsigned j = 0; j < simulator.config().jobs; ++j) write_truth_csv_lines(out, simulator.truth(j), j);
}

} // namespace tervox_sim
