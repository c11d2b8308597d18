// LAS 1.4 output read back by the layout of the format's documentation: the header,
// and every record against the ground truth and the CSV of the same stream.

#include "convert_process.h"
#include "las_file.h"
#include "point_files.h"
#include "simulated_scans.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace convert_test;

namespace {

bool same_value(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Return number and count of each truth point: its place among its shot's points.
std::vector<std::pair<unsigned, unsigned>> returns_of(const std::vector<tervox_sim::truth_point>& truth)
{
    std::vector<std::pair<unsigned, unsigned>> returns(truth.size());
    for (std::size_t begin = 0, end; begin < truth.size(); begin = end) {
        for (end = begin + 1; end < truth.size() && truth[end].shot == truth[begin].shot; ++end) {}
        for (std::size_t i = begin; i < end; ++i)
            returns[i] = {static_cast<unsigned>(i - begin + 1), static_cast<unsigned>(end - begin)};
    }
    return returns;
}

::testing::AssertionResult record_matches(const las_point& r, const csv_point& p, const tervox_sim::truth_point& t,
                                          std::pair<unsigned, unsigned> returns)
{
    auto failure = [&](const char* what) { return ::testing::AssertionFailure() << what << " differs"; };
    if (std::abs(r.x - t.x) > 1e-4 || std::abs(r.y - t.y) > 1e-4 || std::abs(r.z - t.z) > 1e-4)
        return failure("position");
    // 0.1 mm: the scale rounds the float coordinates by half of it at most.
    if (std::abs(r.x - p.x) > 0.5e-4 + 1e-9 || std::abs(r.y - p.y) > 0.5e-4 + 1e-9) return failure("scaled position");
    if (r.gps_time != static_cast<double>(p.time_ns) / 1e9) return failure("GPS time");
    const bool none = p.echo == 4;
    if (r.return_number != (none ? 1 : returns.first) || r.number_of_returns != (none ? 1 : returns.second))
        return failure("return number");
    if (r.classification_flags != (none ? 1u : 0u)) return failure("synthetic flag");
    if (r.scanner_channel != p.facet) return failure("scanner channel");
    if (r.point_source != p.job) return failure("point source ID");
    const double intensity =
        std::isnan(p.amplitude) || p.amplitude <= 0 ? 0 : std::min(std::round(p.amplitude * 100.0), 65535.0);
    if (r.intensity != intensity) return failure("intensity");
    const std::pair<const char*, double> extra[] = {
        {"amplitude", p.amplitude}, {"reflectance", p.reflectance}, {"deviation", p.deviation},
        {"flags", p.flags},         {"temperature", p.temperature}, {"frame", static_cast<double>(p.frame)}};
    for (const auto& [name, value] : extra)
        if (!same_value(r.extra.at(name), value)) return failure(name);
    return ::testing::AssertionSuccess();
}

class ConvertLas : public ::testing::Test {
protected:
    // Converts the scan to CSV and LAS; returns the LAS.
    las_file convert(const tervox_sim::scanner_config& config)
    {
        sim_ = write_scan(config, dir_.file("scan.qvs"));
        for (const char* file : {"points.csv", "points.las"}) {
            const auto r = run_convert({"--quiet", dir_.file("scan.qvs"), dir_.file(file)});
            EXPECT_EQ(r.exit_code, 0) << r.err;
        }
        std::string header;
        csv_ = parse_csv(tervox_test::read_file(dir_.file("points.csv")), header);
        return parse_las(tervox_test::read_file(dir_.file("points.las")));
    }

    // Each job's records in order against its truth and its CSV rows.
    void expect_records_match(const las_file& las, unsigned jobs)
    {
        ASSERT_EQ(las.records.size(), csv_.size());
        for (unsigned job = 0; job < jobs; ++job) {
            SCOPED_TRACE(job);
            std::vector<const las_point*> records;
            std::vector<const csv_point*> rows;
            for (const las_point& r : las.records)
                if (r.point_source == job) records.push_back(&r);
            for (const csv_point& p : csv_)
                if (p.job == job) rows.push_back(&p);
            const auto& truth = sim_->truth(job);
            const auto returns = returns_of(truth);
            ASSERT_EQ(records.size(), truth.size());
            ASSERT_EQ(rows.size(), truth.size());
            for (std::size_t i = 0; i < truth.size(); ++i)
                ASSERT_TRUE(record_matches(*records[i], *rows[i], truth[i], returns[i])) << "point " << i;
        }
    }

    tervox_test::temp_dir dir_;
    std::unique_ptr<tervox_sim::scanner_simulator> sim_;
    std::vector<csv_point> csv_;
};

} // namespace

TEST_F(ConvertLas, TheHeaderDescribesThePoints)
{
    tervox_sim::scanner_config c = room_scan();
    c.jobs = 3;
    c.packed = true;
    const las_file las = convert(c);
    EXPECT_EQ(las.signature, "LASF");
    EXPECT_EQ(las.version_major * 10 + las.version_minor, 14u);
    EXPECT_EQ(las.header_size, 375u);
    EXPECT_EQ(las.point_format, 6u);
    EXPECT_EQ(las.record_length, 50u);
    EXPECT_EQ(las.global_encoding, 16u); // WKT, as format 6 needs; times not of the GPS epoch
    EXPECT_EQ(las.legacy_points, 0u); // format 6 is no legacy format
    EXPECT_EQ(las.extra_names,
              (std::vector<std::string>{"amplitude", "reflectance", "deviation", "flags", "temperature", "frame"}));
    ASSERT_EQ(las.points, las.records.size());
    std::uint64_t by_return = 0, first = 0;
    for (const std::uint64_t n : las.points_by_return) by_return += n;
    for (const las_point& r : las.records) first += r.return_number == 1;
    EXPECT_EQ(by_return, las.points);
    EXPECT_EQ(las.points_by_return[0], first);
    EXPECT_GT(las.points_by_return[1], 0u);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        double low = INFINITY, high = -INFINITY;
        for (const las_point& r : las.records) {
            const double v = k == 0 ? r.x : k == 1 ? r.y : r.z;
            low = std::min(low, v);
            high = std::max(high, v);
        }
        EXPECT_EQ(las.low[k], low);
        EXPECT_EQ(las.high[k], high);
        EXPECT_EQ(las.scale[k], 1e-4);
        // The offset is the centre, in whole metres.
        EXPECT_EQ(las.offset[k], std::round((low + high) / 2));
    }
}

TEST_F(ConvertLas, EveryRecordHoldsItsPointsValuesPerJob)
{
    tervox_sim::scanner_config c = room_scan();
    c.jobs = 3;
    c.packed = true;
    c.chunk_size = 700;
    expect_records_match(convert(c), 3);
}

TEST_F(ConvertLas, ATargetWithoutAnEchoIsOneOfOneAndSynthetic)
{
    tervox_sim::scanner_config c = room_scan();
    c.shots = tervox_sim::shot_kind::laser_shot_2angles_rad;
    const las_file las = convert(c);
    ASSERT_TRUE(std::any_of(csv_.begin(), csv_.end(), [](const csv_point& p) { return p.echo == 4; }));
    expect_records_match(las, 1);
}

// 107 km from the scanner is the farthest that 0.1 mm in 32 bits holds (half of it, so
// that the move to the centre cannot overflow): a point beyond refuses the
// conversion before anything is compressed, and leaves no file.
TEST_F(ConvertLas, APointBeyondTheCoordinatesRangeIsRefused)
{
    tervox_sim::scanner_config c = enclosed_scan();
    auto far_sphere = std::make_shared<tervox_sim::scene>();
    far_sphere->add(tervox_sim::sphere_surface{{0, 0, 0}, 110e3, {0.4, 0}});
    c.custom_scene = far_sphere;
    c.max_range = 200e3;
    c.frames = 1;
    write_scan(c, dir_.file("far.qvs"));
    for (const char* file : {"far.las", "far.laz"}) {
        SCOPED_TRACE(file);
        const auto r = run_convert({"--quiet", dir_.file("far.qvs"), dir_.file(file)});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("does not fit the LAS coordinates of \"" + dir_.file(file) + "\""), std::string::npos)
            << r.err;
        EXPECT_EQ(tervox_test::file_names_in(dir_.path()), std::vector<std::string>{"far.qvs"});
    }
}
