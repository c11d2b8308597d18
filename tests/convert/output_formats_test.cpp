// Each output format read back and compared with the simulator's ground truth.

#include "convert_process.h"
#include "point_files.h"
#include "simulated_scans.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace convert_test;

namespace {

// The scan is simulated once for the suite and shared through static members, since simulating and
// writing it for each test would repeat the same work. Tests only read that stream and its truth,
// and put what they write into `out_`, so they can run in any order or alone.
class ConvertFormats : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The directory has to exist before the next line, which asks it for the path of the
        // stream. Both objects are plain pointers that TearDownTestSuite deletes, hence the
        // release() of the simulator's unique_ptr.
        dir_ = new tervox_test::temp_dir;
        sim_ = write_scan(room_scan(), dir_->file("room.qvs")).release();
    }
    static void TearDownTestSuite()
    {
        delete sim_;
        delete dir_;
    }

    static std::string stream() { return dir_->file("room.qvs"); }
    static const std::vector<tervox_sim::truth_point>& truth() { return sim_->truth(); }

    // The CSV of the room scan, written once for the suite.
    static const std::vector<csv_point>& csv()
    {
        // A function-local static runs the lambda on the first call only; later tests get the same
        // vector. The exit code is checked with EXPECT because ASSERT returns without a value,
        // which does not compile in a function that returns one.
        static const std::vector<csv_point> points = [] {
            const std::string file = dir_->file("room.csv");
            const auto r = run_convert({"--quiet", stream(), file});
            EXPECT_EQ(r.exit_code, 0) << r.err;
            std::string header;
            return parse_csv(tervox_test::read_file(file), header);
        }();
        return points;
    }

    // GoogleTest constructs a new fixture object for each test, so two tests can both write
    // "points.xyz" without finding each other's file.
    tervox_test::temp_dir out_;

private:
    static tervox_test::temp_dir* dir_;
    static tervox_sim::scanner_simulator* sim_;
};

tervox_test::temp_dir* ConvertFormats::dir_ = nullptr;
tervox_sim::scanner_simulator* ConvertFormats::sim_ = nullptr;

} // namespace

TEST_F(ConvertFormats, CsvHoldsEveryPointWithItsAttributes)
{
    // Run without --quiet on purpose: the summary belongs on standard output, so standard error
    // must stay empty even when the tool reports.
    const auto r = run_convert({stream(), out_.file("points.csv")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string header;
    const auto points = parse_csv(tervox_test::read_file(out_.file("points.csv")), header);
    EXPECT_EQ(header, "x,y,z,amplitude,reflectance,deviation,flags,temperature,time_ns,echo,facet,frame");
    ASSERT_EQ(points.size(), truth().size());
    // Keeps the comparison below from passing on a scan that came out empty or nearly so, where
    // file and truth would agree about almost nothing.
    ASSERT_GT(points.size(), 10000u);
    // Points are compared by index, so the file must keep the order of the truth as well as its
    // values. ASSERT ends the test at the first wrong point instead of printing a message for
    // thousands.
    for (std::size_t i = 0; i < points.size(); ++i) ASSERT_TRUE(matches_truth(points[i], truth()[i])) << "point " << i;
    // Every echo position and facet occurs, so their columns are really decoded.
    unsigned echoes = 0, facets = 0;
    for (const csv_point& p : points) {
        // One bit for each value seen: echoes 0, 1, 2 and 3 set bits 0 to 3 and give 0b1111. A
        // missing value leaves a gap and a value of 4 sets bit 4, so either fails the equality
        // below.
        echoes |= 1u << p.echo;
        facets |= 1u << p.facet;
    }
    EXPECT_EQ(echoes, 0b1111u);
    EXPECT_EQ(facets, 0b1111u);
    EXPECT_EQ(points.back().frame, 2u);
}

TEST_F(ConvertFormats, SummaryNamesCountsBoundsAndOutput)
{
    const std::string output = out_.file("points.xyz");
    const auto r = run_convert({stream(), output});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The newline belongs to the text searched for: without it a count of 1234 would also be found
    // in a line that says 12345.
    EXPECT_NE(r.out.find("points:       " + std::to_string(truth().size()) + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frames:       3 (0 to 2)\n"), std::string::npos) << r.out;
    // For the bounding box and the time span only the labels are looked for, so a wrong number
    // there does not fail this test.
    EXPECT_NE(r.out.find("bounding box: x "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("time span:    "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("output:       " + output + " (xyz)\n"), std::string::npos) << r.out;

    const auto quiet = run_convert({"--quiet", stream(), out_.file("quiet.xyz")});
    ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
}

TEST_F(ConvertFormats, XyzHoldsTheCoordinatesOfEveryPoint)
{
    const auto r = run_convert({"--quiet", stream(), out_.file("points.xyz")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto points = parse_xyz(tervox_test::read_file(out_.file("points.xyz")));
    ASSERT_EQ(points.size(), truth().size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto& t = truth()[i];
        // The tolerance is 0.1 mm in metres, against the simulator's truth and not against another
        // output, so an error shared by all formats would show here.
        ASSERT_NEAR(points[i].x, t.x, 1e-4) << "point " << i;
        ASSERT_NEAR(points[i].y, t.y, 1e-4) << "point " << i;
        ASSERT_NEAR(points[i].z, t.z, 1e-4) << "point " << i;
    }
}

namespace {

// NaN compares unequal to everything, itself included, so a plain == would reject a value that is
// NaN in both files. Other values must be equal to the last bit.
bool same_value(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Every field of a PLY or PCD file by its name (attributes with the prefix given)
// against the CSV, whose values the test above checks against the truth.
::testing::AssertionResult same_as_csv(const field_table& table, const std::vector<csv_point>& csv,
                                       const std::string& prefix)
{
    // Compared first because the loop below takes `table.rows[i]` for each index of the CSV.
    if (table.rows.size() != csv.size())
        return ::testing::AssertionFailure() << table.rows.size() << " points, the CSV has " << csv.size();
    // The columns are looked up once, before the loop. column() throws for a name the file does
    // not have, so a missing field ends the test here instead of comparing the wrong column.
    const std::size_t x = table.column("x"), y = table.column("y"), z = table.column("z");
    // Only the attributes carry the prefix: with "scalar_" the name "amplitude" becomes
    // "scalar_amplitude", while x, y and z stay bare.
    auto column = [&](const char* name) { return table.column(prefix + name); };
    const std::size_t amplitude = column("amplitude"), reflectance = column("reflectance"),
                      deviation = column("deviation"), flags = column("flags"), temperature = column("temperature"),
                      time = column("time"), echo = column("echo"), facet = column("facet"), frame = column("frame");
    for (std::size_t i = 0; i < csv.size(); ++i) {
        const std::vector<double>& r = table.rows[i];
        const csv_point& p = csv[i];
        // Everything is widened to double, which is exact for the floats, so equality needs no
        // tolerance. Time is the one derived value: 1500000000 ns becomes 1.5 s, and the file has
        // to hold the same double that this division gives.
        const double expected[] = {p.x,
                                   p.y,
                                   p.z,
                                   p.amplitude,
                                   p.reflectance,
                                   static_cast<double>(p.deviation),
                                   static_cast<double>(p.flags),
                                   p.temperature,
                                   static_cast<double>(p.time_ns) / 1e9,
                                   static_cast<double>(p.echo),
                                   static_cast<double>(p.facet),
                                   static_cast<double>(p.frame)};
        // Entry k here names the column for entry k of `expected`; the two lists must keep the
        // same order, and a new field goes into both.
        const std::size_t columns[] = {x,     y,           z,    amplitude, reflectance, deviation,
                                       flags, temperature, time, echo,      facet,       frame};
        for (std::size_t k = 0; k < std::size(columns); ++k)
            if (!same_value(r[columns[k]], expected[k]))
                return ::testing::AssertionFailure() << "point " << i << " field " << table.names[columns[k]] << ": "
                                                     << r[columns[k]] << ", the CSV has " << expected[k];
    }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST_F(ConvertFormats, PlyNamesEveryAttributeAndCountsTheVerticesOfItsBinaryBody)
{
    const auto r = run_convert({"--quiet", stream(), out_.file("points.ply")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const field_table ply = parse_ply(tervox_test::read_file(out_.file("points.ply")));
    const std::string count = std::to_string(truth().size());
    // rfind with position 0 can match only at the very start, so this tests for a prefix without
    // searching the rest.
    EXPECT_EQ(ply.header.rfind("ply\n", 0), 0u);
    EXPECT_EQ(ply.declared.at("format"), "binary_little_endian 1.0");
    EXPECT_EQ(ply.declared.at("element"), "vertex " + count);
    // Readers that keep only int, float and double properties as scalar fields load them all.
    const std::vector<std::pair<std::string, std::string>> properties = {
        {"x", "float"},
        {"y", "float"},
        {"z", "float"},
        {"scalar_amplitude", "float"},
        {"scalar_reflectance", "float"},
        {"scalar_deviation", "int"},
        {"scalar_flags", "int"},
        {"scalar_temperature", "float"},
        {"scalar_time", "double"},
        {"scalar_echo", "int"},
        {"scalar_facet", "int"},
        {"scalar_frame", "int"},
    };
    // The lengths must agree before the loop indexes the names and types by the position of the
    // expected property.
    ASSERT_EQ(ply.names.size(), properties.size());
    for (std::size_t i = 0; i < properties.size(); ++i) {
        EXPECT_EQ(ply.names[i], properties[i].first);
        EXPECT_EQ(ply.types[i], properties[i].second) << ply.names[i];
    }
    EXPECT_EQ(ply.rows.size(), truth().size());
    // The reader drops an incomplete last record, so the row count alone would miss stray bytes at
    // the end. The types above add up to 52 bytes a record, and the body must be exactly that
    // times the number of points.
    EXPECT_EQ(ply.body_bytes, truth().size() * ply.record_bytes);
    EXPECT_TRUE(same_as_csv(ply, csv(), "scalar_"));
}

TEST_F(ConvertFormats, PcdHoldsEveryAttributeAtItsSizeInBinaryAndAscii)
{
    const std::string count = std::to_string(truth().size());
    // A letter for the kind and the size in bytes, in file order. Unlike PLY, the small integers
    // keep their narrow types, so a binary record takes 42 bytes.
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"x", "F4"},           {"y", "F4"},         {"z", "F4"},     {"amplitude", "F4"},
        {"reflectance", "F4"}, {"deviation", "I2"}, {"flags", "U2"}, {"temperature", "F4"},
        {"time", "F8"},        {"echo", "U1"},      {"facet", "U1"}, {"frame", "U4"},
    };
    // The first case gets binary from the extension alone, the second asks for ascii by name. Both
    // write the same path, so the second run also has to replace the file of the first.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{stream(), out_.file("points.pcd")}, "binary"},
        {{"--format", "pcd-ascii", stream(), out_.file("points.pcd")}, "ascii"},
    };
    // Each case is copied, not bound by reference, because the array is const and --quiet is still
    // to be put in front of the arguments.
    for (auto [arguments, data] : cases) {
        SCOPED_TRACE(data);
        arguments.insert(arguments.begin(), "--quiet");
        const auto r = run_convert(arguments);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const field_table pcd = parse_pcd(tervox_test::read_file(out_.file("points.pcd")));
        EXPECT_EQ(pcd.declared.at("VERSION"), "0.7");
        EXPECT_EQ(pcd.declared.at("WIDTH"), count);
        EXPECT_EQ(pcd.declared.at("HEIGHT"), "1");
        EXPECT_EQ(pcd.declared.at("POINTS"), count);
        EXPECT_EQ(pcd.declared.at("COUNT"), "1 1 1 1 1 1 1 1 1 1 1 1");
        EXPECT_EQ(pcd.declared.at("VIEWPOINT"), "0 0 0 1 0 0 0");
        EXPECT_EQ(pcd.declared.at("DATA"), data);
        ASSERT_EQ(pcd.names.size(), fields.size());
        for (std::size_t i = 0; i < fields.size(); ++i) {
            EXPECT_EQ(pcd.names[i], fields[i].first);
            EXPECT_EQ(pcd.types[i], fields[i].second) << pcd.names[i];
        }
        EXPECT_EQ(pcd.rows.size(), truth().size());
        // Only the binary body has records of a fixed size; the length of an ascii line depends on
        // its numbers.
        if (std::string(data) == "binary") {
            EXPECT_EQ(pcd.body_bytes, truth().size() * pcd.record_bytes);
        }
        EXPECT_TRUE(same_as_csv(pcd, csv(), ""));
    }
}

TEST_F(ConvertFormats, FormatOptionOverridesTheExtension)
{
    // The extension .txt names none of the formats tested here, so PLY content can only come from
    // the option.
    const auto r = run_convert({"--quiet", "--format", "ply", stream(), out_.file("points.txt")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(tervox_test::read_file(out_.file("points.txt")).rfind("ply\nformat binary_little_endian 1.0\n", 0), 0u);
    // Upper-case extensions choose as well.
    const auto upper = run_convert({"--quiet", stream(), out_.file("POINTS.XYZ")});
    ASSERT_EQ(upper.exit_code, 0) << upper.err;
    EXPECT_EQ(parse_xyz(tervox_test::read_file(out_.file("POINTS.XYZ"))).size(), truth().size());
}

TEST_F(ConvertFormats, AnEmptyStreamGivesFilesWithoutPoints)
{
    tervox_sim::scanner_config c = room_scan();
    c.scene = tervox_sim::scene_kind::empty;
    // The returned simulator is dropped at once: with no points there is no truth to compare, and
    // only the file is needed.
    write_scan(c, out_.file("empty.qvs"));
    const auto csv = run_convert({out_.file("empty.qvs"), out_.file("empty.csv")});
    ASSERT_EQ(csv.exit_code, 0) << csv.err;
    // The whole file is compared, so a blank line or a row of zeros after the header would fail.
    EXPECT_EQ(tervox_test::read_file(out_.file("empty.csv")),
              "x,y,z,amplitude,reflectance,deviation,flags,temperature,time_ns,echo,facet,frame\n");
    EXPECT_NE(csv.out.find("points:       0\n"), std::string::npos) << csv.out;
    const auto ply = run_convert({"--quiet", out_.file("empty.qvs"), out_.file("empty.ply")});
    ASSERT_EQ(ply.exit_code, 0) << ply.err;
    const field_table file = parse_ply(tervox_test::read_file(out_.file("empty.ply")));
    EXPECT_NE(file.header.find("\nelement vertex 0\n"), std::string::npos) << file.header;
    EXPECT_EQ(file.body_bytes, 0u);
}
