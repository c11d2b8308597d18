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

class ConvertFormats : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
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
    const auto r = run_convert({stream(), out_.file("points.csv")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string header;
    const auto points = parse_csv(tervox_test::read_file(out_.file("points.csv")), header);
    EXPECT_EQ(header, "x,y,z,amplitude,reflectance,deviation,flags,temperature,time_ns,echo,facet,frame");
    ASSERT_EQ(points.size(), truth().size());
    ASSERT_GT(points.size(), 10000u);
    for (std::size_t i = 0; i < points.size(); ++i) ASSERT_TRUE(matches_truth(points[i], truth()[i])) << "point " << i;
    // Every echo position and facet occurs, so their columns are really decoded.
    unsigned echoes = 0, facets = 0;
    for (const csv_point& p : points) {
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
    EXPECT_NE(r.out.find("points:       " + std::to_string(truth().size()) + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frames:       3 (0 to 2)\n"), std::string::npos) << r.out;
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
        ASSERT_NEAR(points[i].x, t.x, 1e-4) << "point " << i;
        ASSERT_NEAR(points[i].y, t.y, 1e-4) << "point " << i;
        ASSERT_NEAR(points[i].z, t.z, 1e-4) << "point " << i;
    }
}

TEST_F(ConvertFormats, PlyHeaderCountsTheVerticesOfItsBinaryBody)
{
    const auto r = run_convert({"--quiet", stream(), out_.file("points.ply")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const ply_file ply = parse_ply(tervox_test::read_file(out_.file("points.ply")));
    const std::string count = std::to_string(truth().size());
    EXPECT_EQ(ply.header, "ply\n"
                          "format binary_little_endian 1.0\n"
                          "comment written by tervox-convert; time in seconds\n"
                          "comment" + std::string(20 - count.size(), ' ') + "\n"
                          "element vertex " + count + "\n"
                          "property float x\n"
                          "property float y\n"
                          "property float z\n"
                          "property float amplitude\n"
                          "property float reflectance\n"
                          "property short deviation\n"
                          "property ushort flags\n"
                          "property double time\n"
                          "end_header\n");
    EXPECT_EQ(ply.body_bytes, truth().size() * 32);
    ASSERT_EQ(ply.vertices.size(), truth().size());

    // The same values as the CSV, which the test above checks field by field.
    const auto csv = run_convert({"--quiet", stream(), out_.file("points.csv")});
    ASSERT_EQ(csv.exit_code, 0) << csv.err;
    std::string header;
    const auto points = parse_csv(tervox_test::read_file(out_.file("points.csv")), header);
    ASSERT_EQ(points.size(), ply.vertices.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const ply_vertex& v = ply.vertices[i];
        const csv_point& p = points[i];
        ASSERT_EQ(v.x, p.x) << "point " << i;
        ASSERT_EQ(v.y, p.y) << "point " << i;
        ASSERT_EQ(v.z, p.z) << "point " << i;
        ASSERT_EQ(v.amplitude, p.amplitude) << "point " << i;
        ASSERT_TRUE(v.reflectance == p.reflectance || (std::isnan(v.reflectance) && std::isnan(p.reflectance))) << "point " << i;
        ASSERT_EQ(v.deviation, p.deviation) << "point " << i;
        ASSERT_EQ(v.flags, p.flags) << "point " << i;
        ASSERT_EQ(v.time, static_cast<double>(p.time_ns) / 1e9) << "point " << i;
    }
}

TEST_F(ConvertFormats, FormatOptionOverridesTheExtension)
{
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
    write_scan(c, out_.file("empty.qvs"));
    const auto csv = run_convert({out_.file("empty.qvs"), out_.file("empty.csv")});
    ASSERT_EQ(csv.exit_code, 0) << csv.err;
    EXPECT_EQ(tervox_test::read_file(out_.file("empty.csv")),
              "x,y,z,amplitude,reflectance,deviation,flags,temperature,time_ns,echo,facet,frame\n");
    EXPECT_NE(csv.out.find("points:       0\n"), std::string::npos) << csv.out;
    const auto ply = run_convert({"--quiet", out_.file("empty.qvs"), out_.file("empty.ply")});
    ASSERT_EQ(ply.exit_code, 0) << ply.err;
    const ply_file file = parse_ply(tervox_test::read_file(out_.file("empty.ply")));
    EXPECT_NE(file.header.find("\nelement vertex 0\n"), std::string::npos) << file.header;
    EXPECT_EQ(file.body_bytes, 0u);
}
