// The hand-made streams of tests/data read through the exported functions: their text
// lines and points against the ones worked out by hand next to each stream (its .md
// file explains every word; its .lines file holds the expected lines).

#include "capi_helpers.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

using namespace capi_test;

namespace {

std::string fixture(const std::string& name) { return std::string(TERVOX_FIXTURE_DIR) + "/" + name; }

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Windows text files, and a checkout that turned the .lines files into them.
        if (line.ends_with('\r')) line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> expected_lines(const std::string& stream)
{
    const auto lines = lines_of(tervox_test::read_file(fixture(stream + ".lines")));
    EXPECT_FALSE(lines.empty()) << "no expected lines for " << stream;
    return lines;
}

// One stream read to its end with one demultiplexer per selection attached.
struct selection {
    const char* packet_names;
    const char* class_names;
};

struct stream_output {
    std::vector<std::vector<std::string>> lines; // per selection
    std::vector<batch> batches;
};

stream_output read_fixture(const std::string& stream, const std::vector<selection>& selections)
{
    stream_output out;
    tervox_test::temp_dir dir;
    point3dstream_handle h = nullptr;
    if (tervox_point3dstream_open(fixture(stream + ".qvs").c_str(), 0, &h) != 0) {
        ADD_FAILURE() << stream << ": " << last_error();
        return out;
    }
    std::vector<std::string> files;
    for (const selection& s : selections) {
        files.push_back(dir.file("lines" + std::to_string(files.size()) + ".txt"));
        EXPECT_EQ(tervox_point3dstream_add_demultiplexer(h, files.back().c_str(), s.packet_names, s.class_names), 0)
            << last_error();
    }
    try {
        out.batches = read_all(h, 100);
    } catch (const std::exception& e) {
        ADD_FAILURE() << stream << ": " << e.what();
    }
    tervox_point3dstream_close(h);
    for (const std::string& f : files) out.lines.push_back(lines_of(tervox_test::read_file(f)));
    return out;
}

void expect_same_lines(const std::vector<std::string>& got, const std::vector<std::string>& want,
                       const std::string& what)
{
    for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
        EXPECT_EQ(i < got.size() ? got[i] : "(no line)", i < want.size() ? want[i] : "(no line)")
            << what << ", line " << i + 1;
    }
}

class FixtureLines : public ::testing::TestWithParam<const char*> {};

TEST_P(FixtureLines, AreTheHandWrittenOnes)
{
    const std::string stream = GetParam();
    const stream_output out = read_fixture(stream, {{nullptr, "all"}});
    ASSERT_EQ(out.lines.size(), 1u);
    expect_same_lines(out.lines[0], expected_lines(stream), stream);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureLines, ::testing::Values("scan_points", "field_kinds", "packed_points"));

// Which packets of field_kinds each selection writes, by the names that begin their
// lines (so that a packet added to the fixture moves nothing): the catalogue's classes
// of each packet. Every writer also gets the header's line, which comes first.
struct selection_case {
    selection s;
    std::vector<std::string> packets;
};

const std::vector<selection_case> selection_cases = {
    {{nullptr, "none"}, {}},
    {{nullptr, "protocol"}, {"void_data"}},
    {{nullptr, "attribute"}, {"range_finder_debug_rcv", "beam_geometry"}},
    {{nullptr, "instrument"}, {"beam_geometry"}},
    {{nullptr, "debug"}, {"range_finder_debug_rcv"}},
    {{nullptr, "data"},
     {"laser_echo", "ublox_lea5t_rxm", "sbl_dg_data", "packed_frame_laser_shot_2angles", "counter_sync",
      "laser_shot_2angles"}},
    {{nullptr, "scan"},
     {"laser_echo", "ublox_lea5t_rxm", "sbl_dg_data", "packed_frame_laser_shot_2angles", "counter_sync",
      "laser_shot_2angles"}},
    {{nullptr, "wave"}, {"sbl_dg_data"}},
    {{nullptr, "deprecated"}, {"laser_echo", "alert", "hk_pwr"}},
    {{nullptr, "internal"}, {"slt_dg"}},
    {{nullptr, "packed"}, {"packed_frame_laser_shot_2angles"}},
    {{nullptr, "notify"}, {"alert"}},
    {{nullptr, "status"}, {"hk_pwr", "hk_rtc_sys"}},
    {{nullptr, "legacy"}, {"hk_rtc_sys"}},
    {{"unknown", nullptr}, {"unknown"}},
    {{"hk_rtc_sys slt_dg", "wave"}, {"hk_rtc_sys", "sbl_dg_data", "slt_dg"}},
};

// The name that begins a text line: "alert" of "alert (29.0), 7, …".
std::string packet_of(const std::string& line) { return line.substr(0, line.find(" (")); }

TEST(FixtureSelections, EachClassWritesTheLinesOfItsPackets)
{
    std::vector<selection> selections;
    for (const selection_case& c : selection_cases) selections.push_back(c.s);
    const stream_output out = read_fixture("field_kinds", selections);
    ASSERT_EQ(out.lines.size(), selection_cases.size());
    const auto all = expected_lines("field_kinds");
    ASSERT_EQ(packet_of(all.at(0)), "header");
    for (std::size_t i = 0; i < selection_cases.size(); ++i) {
        const selection_case& c = selection_cases[i];
        // The fixture's lines of those packets, in the stream's order.
        std::vector<std::string> want = {all.at(0)};
        for (const std::string& line : all)
            if (std::find(c.packets.begin(), c.packets.end(), packet_of(line)) != c.packets.end()) want.push_back(line);
        EXPECT_EQ(want.size(), c.packets.size() + 1) << "each packet named is in the fixture once";
        expect_same_lines(out.lines[i], want,
                          std::string("packets \"") + (c.s.packet_names ? c.s.packet_names : "") + "\" classes \"" +
                              (c.s.class_names ? c.s.class_names : "") + "\"");
    }
}

TEST(FixtureSelections, AnOlderVersionPrintsItsOwnFieldsFromTheLeadingBits)
{
    // (10, 5) is offered as laser_shot_2angles four times, then as laser_shot_1angle
    // and laser_shot: only laser_shot is selected, and it reads systime alone.
    const stream_output out = read_fixture("field_kinds", {{"laser_shot", nullptr}});
    ASSERT_EQ(out.lines.size(), 1u);
    expect_same_lines(out.lines[0], {expected_lines("field_kinds").at(0), "laser_shot (10.0), 77"}, "laser_shot");
}

// The points of each stream, worked out in its .md file.
struct expected_point {
    float x, y, z;
    float amplitude;
    float reflectance; // NaN: the echo carries none
    std::int16_t deviation;
    std::uint16_t flags;
    float temperature; // NaN: the shot carries none
    std::uint64_t time;
};

const float none = NAN;
const float s2 = 0.35355339f; // sqrt(2) / 4

const std::vector<expected_point> scan_points = {
    {s2, s2 - 0.5f + 0.35f, 0, 0.25f, none, 0, 16, 250, 1500000000}, // shot A: no echo, a radiation
    {-0.5f, -1.5f, 0, 2.5f, -1.0f, -3, 1 | 4 | 8, none, 2000000000}, // shot B, first echo
    {-0.5f, 1.5f, 0, 0.0f, 2.0f, 7, 2, none, 2000000000}, // interior, range -2
    {-0.5f, -2.5f, 0, 500.0f, 0.0f, 0, 3 | 32, none, 2000000000}, // last, laser_echo_sw
};

const std::vector<expected_point> packed_points = {
    {s2, s2 - 0.5f + 2, 0, 2.5f, -1.0f, -3, 0 | 4 | 8, none, 1500000000}, // key shot, key echo
    {-0.5f, -2.5f, 0, 1.5f, 2.0f, -8, 1 | 4, none, 1625000000}, // frame shot, its first echo
    {-0.5f, 1.5f, 0, 26.5f, 0.0f, -8, 3 | 8, none, 1625000000}, // its last echo
    {-0.5f, -498.5f, 0, 0.0f, 0.0f, -6, 0, none, 1750976562}, // element shot, single echo
};

struct points_case {
    const char* stream;
    const std::vector<expected_point>* points;
};

const points_case points_cases[] = {
    {"scan_points", &scan_points},
    {"packed_points", &packed_points},
    {"field_kinds", nullptr}, // an echo before any shot; shots without echoes or radiation
};

void expect_same_float(float got, float want, const char* what, std::size_t i)
{
    if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << what << " of point " << i << ": " << got;
    } else {
        EXPECT_NEAR(got, want, 1e-6f * std::max(1.0f, std::fabs(want))) << what << " of point " << i;
    }
}

// Names the stream when a case fails, instead of the bytes of the record.
[[maybe_unused]] void PrintTo(const points_case& c, std::ostream* os) { *os << c.stream; }

class FixturePoints : public ::testing::TestWithParam<points_case> {};

TEST_P(FixturePoints, AreTheHandComputedOnes)
{
    const stream_output out = read_fixture(GetParam().stream, {});
    const std::vector<point> points = concatenated(out.batches);
    if (!GetParam().points) {
        EXPECT_TRUE(points.empty());
        return;
    }
    const std::vector<expected_point>& want = *GetParam().points;
    ASSERT_EQ(points.size(), want.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const point& p = points[i];
        const expected_point& e = want[i];
        expect_same_float(p.x, e.x, "x", i);
        expect_same_float(p.y, e.y, "y", i);
        expect_same_float(p.z, e.z, "z", i);
        expect_same_float(p.attributes.amplitude, e.amplitude, "amplitude", i);
        expect_same_float(p.attributes.reflectance, e.reflectance, "reflectance", i);
        expect_same_float(p.attributes.temperature, e.temperature, "temperature", i);
        EXPECT_EQ(p.attributes.deviation, e.deviation) << "point " << i;
        EXPECT_EQ(p.attributes.flags, e.flags) << "point " << i;
        EXPECT_EQ(p.time, e.time) << "point " << i;
    }
    // One frame: it ends with its last point.
    ASSERT_FALSE(out.batches.empty());
    for (std::size_t b = 0; b + 1 < out.batches.size(); ++b) EXPECT_FALSE(out.batches[b].end_of_frame) << "batch " << b;
    EXPECT_TRUE(out.batches.back().end_of_frame);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixturePoints, ::testing::ValuesIn(points_cases),
                         [](const ::testing::TestParamInfo<points_case>& c) { return std::string(c.param.stream); });

} // namespace
