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
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace convert_test;

namespace {

// A NaN on both sides counts as agreement; == alone would fail every point that has no value for
// an attribute.
bool same_value(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Return number and count of each truth point: its place among its shot's points.
std::vector<std::pair<unsigned, unsigned>> returns_of(const std::vector<tervox_sim::truth_point>& truth)
{
    std::vector<std::pair<unsigned, unsigned>> returns(truth.size());
    // Points of one shot must stand next to each other, as a run ends where the shot number
    // changes. Shots 7, 7, 8 give (1, 2), (2, 2), (1, 1).
    for (std::size_t begin = 0, end; begin < truth.size(); begin = end) {
        for (end = begin + 1; end < truth.size() && truth[end].shot == truth[begin].shot; ++end) {}
        for (std::size_t i = begin; i < end; ++i)
            returns[i] = {static_cast<unsigned>(i - begin + 1), static_cast<unsigned>(end - begin)};
    }
    return returns;
}

// The least and greatest coordinate k (0 x, 1 y, 2 z) of the records.
std::pair<double, double> bounds_of(const las_file& las, int k)
{
    double low = INFINITY, high = -INFINITY;
    for (const las_point& r : las.records) {
        const double v = k == 0 ? r.x : k == 1 ? r.y : r.z;
        low = std::min(low, v);
        high = std::max(high, v);
    }
    return {low, high};
}

// What the file was asked to be.
struct las_asked {
    double scale = 1e-4;
    bool version_1_2 = false;
};

::testing::AssertionResult record_matches(const las_point& r, const csv_point& p, const tervox_sim::truth_point& t,
                                          std::pair<unsigned, unsigned> returns, las_asked asked)
{
    auto failure = [&](const char* what) { return ::testing::AssertionFailure() << what << " differs"; };
    const double near_truth = std::max(1e-4, asked.scale);
    if (std::abs(r.x - t.x) > near_truth || std::abs(r.y - t.y) > near_truth || std::abs(r.z - t.z) > near_truth)
        return failure("position");
    // The scale rounds the float coordinates by half of it at most.
    const double rounding = asked.scale / 2 + 1e-9;
    if (std::abs(r.x - p.x) > rounding || std::abs(r.y - p.y) > rounding || std::abs(r.z - p.z) > rounding)
        return failure("scaled position");
    if (r.gps_time != static_cast<double>(p.time_ns) / 1e9) return failure("GPS time");
    const bool none = p.echo == 4;
    if (r.return_number != (none ? 1 : returns.first) || r.number_of_returns != (none ? 1 : returns.second))
        return failure("return number");
    if (r.classification_flags != (none ? 1u : 0u)) return failure("synthetic flag");
    if (r.scanner_channel != (asked.version_1_2 ? 0 : p.facet)) return failure("scanner channel");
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
    las_file convert(const tervox_sim::scanner_config& config, const std::vector<std::string>& las_options = {})
    {
        sim_ = write_scan(config, dir_.file("scan.qvs"));
        return convert_written(las_options);
    }

    // Converts the scan written already to CSV and LAS; returns the LAS.
    las_file convert_written(const std::vector<std::string>& las_options = {})
    {
        for (const char* file : {"points.csv", "points.las"}) {
            std::vector<std::string> arguments = {"--quiet", dir_.file("scan.qvs"), dir_.file(file)};
            if (file == std::string("points.las"))
                arguments.insert(arguments.begin(), las_options.begin(), las_options.end());
            const auto r = run_convert(arguments);
            EXPECT_EQ(r.exit_code, 0) << r.err;
        }
        std::string header;
        csv_ = parse_csv(tervox_test::read_file(dir_.file("points.csv")), header);
        return parse_las(tervox_test::read_file(dir_.file("points.las")));
    }

    // Each job's records in order against its truth and its CSV rows.
    void expect_records_match(const las_file& las, unsigned jobs, las_asked asked = {})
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
                ASSERT_TRUE(record_matches(*records[i], *rows[i], truth[i], returns[i], asked)) << "point " << i;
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
        const auto [low, high] = bounds_of(las, k);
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
    // The argument is evaluated before the call, so the simulator and the CSV rows are in place
    // when the comparison starts.
    expect_records_match(convert(c), 3);
}

// The records of each batch are made at the centre of the points so far; in small
// batches the first sweep moves that centre again and again, with shots of several
// echoes open across it, and every record must still land at the final one.
TEST_F(ConvertLas, RecordsMadeWhileTheBoundsGrowLandAtTheFinalCentre)
{
    tervox_sim::scanner_config c = room_scan();
    c.jobs = 3;
    c.packed = true;
    const std::vector<std::string> small_batches = {"--batch", "7"};
    const std::vector<std::string> version_1_2 = {"--batch", "7", "--las-version", "1.2"};
    for (const auto& options : {small_batches, version_1_2}) {
        SCOPED_TRACE(options.size());
        const las_file las = convert(c, options);
        for (int k = 0; k < 3; ++k) {
            const auto [low, high] = bounds_of(las, k);
            EXPECT_EQ(las.low[k], low);
            EXPECT_EQ(las.high[k], high);
            EXPECT_EQ(las.offset[k], std::round((low + high) / 2));
        }
        expect_records_match(las, 3, {1e-4, options.size() == 4});
    }
}

TEST_F(ConvertLas, ATargetWithoutAnEchoIsOneOfOneAndSynthetic)
{
    tervox_sim::scanner_config c = room_scan();
    c.shots = tervox_sim::shot_kind::laser_shot_2angles_rad;
    const las_file las = convert(c);
    // Without such a point, the comparison below would pass without ever reaching the branch for
    // echo 4.
    ASSERT_TRUE(std::any_of(csv_.begin(), csv_.end(), [](const csv_point& p) { return p.echo == 4; }));
    expect_records_match(las, 1);
}

// Amplitudes far beyond the intensity's range (a units packet with a huge amplitude
// unit) give its top, not a wrapped or undefined value.
TEST_F(ConvertLas, AmplitudesBeyondTheIntensityRangeGiveItsTop)
{
    sim_ = write_scan(room_scan(), dir_.file("scan.qvs"));
    std::string bytes = tervox_test::read_file(dir_.file("scan.qvs"));
    // The units packet's amplitude unit, found by its value.
    const auto float_bytes = [](float f) {
        std::string b(sizeof f, '\0');
        std::memcpy(b.data(), &f, sizeof f);
        return b;
    };
    const std::string unit = float_bytes(tervox_sim::instrument_units{}.amplitude_unit);
    const std::size_t at = bytes.find(unit);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(bytes.find(unit, at + 1), std::string::npos);
    bytes.replace(at, unit.size(), float_bytes(1e18f));
    tervox_test::write_file(dir_.file("scan.qvs"), bytes);

    const las_file las = convert_written();
    ASSERT_FALSE(las.records.empty());
    for (std::size_t i = 0; i < las.records.size(); ++i)
        ASSERT_EQ(las.records[i].intensity, csv_[i].amplitude > 0 ? 65535u : 0u) << "point " << i;
    expect_records_match(las, 1);
}

TEST_F(ConvertLas, Version12HoldsEveryValueInRecordFormat1)
{
    tervox_sim::scanner_config jobs = room_scan();
    jobs.jobs = 3;
    jobs.packed = true;
    tervox_sim::scanner_config without_echoes = room_scan(); // targets without an echo: synthetic
    without_echoes.shots = tervox_sim::shot_kind::laser_shot_2angles_rad;
    for (const auto& [c, job_count] : {std::pair{jobs, 3u}, std::pair{without_echoes, 1u}}) {
        SCOPED_TRACE(job_count);
        const las_file las = convert(c, {"--las-version", "1.2"});
        EXPECT_EQ(las.version_major * 10 + las.version_minor, 12u);
        EXPECT_EQ(las.header_size, 227u);
        EXPECT_EQ(las.point_offset, 227u); // no variable length record
        EXPECT_EQ(las.vlr_count, 0u);
        EXPECT_EQ(las.point_format, 1u);
        EXPECT_EQ(las.record_length, 48u); // 28 of the core record, 20 of the attributes
        EXPECT_EQ(las.global_encoding, 0u); // 1.2 knows no WKT bit
        ASSERT_EQ(las.points, las.records.size());
        std::uint64_t first = 0, second = 0;
        for (const las_point& r : las.records) {
            first += r.return_number == 1;
            second += r.return_number == 2;
        }
        EXPECT_EQ(las.points_by_return[0], first);
        EXPECT_EQ(las.points_by_return[1], second);
        EXPECT_GT(second, 0u);
        expect_records_match(las, job_count, {1e-4, true});
    }
}

TEST_F(ConvertLas, ACoordinateSystemAndAScaleOfTheirOwn)
{
    const std::string wkt = "PROJCS[\"ETRS89 / UTM zone 32N\",GEOGCS[\"ETRS89\",DATUM[\"European_Terrestrial_"
                            "Reference_System_1989\",SPHEROID[\"GRS 1980\",6378137,298.257222101]],PRIMEM["
                            "\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Transverse_"
                            "Mercator\"],PARAMETER[\"central_meridian\",9],UNIT[\"metre\",1]]";
    tervox_test::write_file(dir_.file("utm32.wkt"), "  " + wkt + "\r\n");
    for (const std::string& given : {wkt, dir_.file("utm32.wkt")}) {
        SCOPED_TRACE(given.substr(0, 20));
        const las_file las = convert(room_scan(), {"--crs", given, "--scale", "0.001"});
        EXPECT_EQ(las.global_encoding, 16u);
        ASSERT_EQ(las.vlrs.size(), 2u);
        EXPECT_EQ(las.vlrs[1].user, "LASF_Projection");
        EXPECT_EQ(las.vlrs[1].id, 2112u);
        EXPECT_EQ(las.vlrs[1].payload, wkt + std::string(1, '\0'));
        EXPECT_EQ(las.point_offset, 375u + 54 + 6 * 192 + 54 + wkt.size() + 1);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(las.scale[k], 0.001);
            EXPECT_EQ(las.offset[k], std::round(las.offset[k]));
        }
        expect_records_match(las, 1, {0.001, false});
    }
}

// LAZ too refuses before anything is compressed.
TEST_F(ConvertLas, PointsBeyondTheReachOfTheScaleAreRefusedAndNoFileIsKept)
{
    // At a nanometre, 2^30 units reach 1.07 m: the room's walls lie beyond.
    write_scan(room_scan(), dir_.file("scan.qvs"));
    for (const char* file : {"points.las", "points.laz"}) {
        SCOPED_TRACE(file);
        const auto r = run_convert({"--quiet", "--scale", "1e-9", dir_.file("scan.qvs"), dir_.file(file)});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("m from the scanner does not fit the LAS coordinates of \"" + dir_.file(file) +
                             "\" (at most 1.07 m at 1e-06 mm)"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(tervox_test::file_names_in(dir_.path()), std::vector<std::string>{"scan.qvs"});
    }
}
