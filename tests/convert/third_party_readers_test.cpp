// What tervox-convert writes, read back by programs of others: Open3D's tensor
// reader and PCL's tools read the PLY and PCD files, CloudCompare's command line the
// PLY file, loaders.gl the LAS file. A
// simulated three-job packed scan: each reader must find every point, each job's
// points as the job stream gives them, the coordinates within 0.1 mm of the
// ground truth and every attribute by its name. A reader that is not installed
// skips its test, saying what to install (.ci/run installs them all). A Windows
// build skips them all: the readers are Debian's, run on the Linux build's files.

#include "convert_process.h"
#include "external_program.h"
#include "point_files.h"
#include "simulated_scans.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace convert_test;

namespace {

// Found from the path of this source file as the compiler saw it, so the scripts are taken from
// the source tree and not from the build directory.
const std::string readers = (std::filesystem::path(__FILE__).parent_path() / "readers").string();
// Debian's own interpreter, which finds Debian's python3-open3d, whatever python3 PATH finds first.
const std::string debian_python = "/usr/bin/python3";
const std::string debian_node = "/usr/bin/node";

// A reader's CSV: a header line of names and the rows, after `skip` lines.
field_table parse_reader_csv(const std::string& text, std::size_t skip = 0)
{
    // Only the names and rows are filled in; column() needs no more. `skip` serves output in which
    // another small table comes first.
    field_table table;
    std::istringstream lines(text);
    std::string line;
    for (std::size_t i = 0; i < skip; ++i) std::getline(lines, line);
    std::getline(lines, line);
    std::istringstream names(line);
    for (std::string name; std::getline(names, name, ',');) table.names.push_back(name);
    while (std::getline(lines, line)) {
        std::vector<double> row;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, ',');) row.push_back(std::strtod(field.c_str(), nullptr));
        table.rows.push_back(std::move(row));
    }
    return table;
}

bool near(double got, double expected, double tolerance)
{
    // NaN matches only NaN: with one on either side the difference is NaN and the comparison is
    // false. A tolerance of 0 asks for equality.
    return (std::isnan(got) && std::isnan(expected)) || std::abs(got - expected) <= tolerance;
}

// One packed stream of three jobs is simulated for the suite, and its CSV is kept beside the
// truth. Each test converts the stream to the format it needs, has an outside program read it, and
// passes the resulting table to expect_every_job, or does a comparison of its own where the format
// differs.
class ThirdPartyReaders : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new tervox_test::temp_dir;
        tervox_sim::scanner_config c = room_scan();
        c.jobs = 3;
        c.packed = true;
        c.chunk_size = 700;
        sim_ = write_scan(c, dir_->file("jobs.qvs")).release();
        // The CSV gives the expected attributes for all tests here, while coordinates are mostly
        // checked against the simulator itself.
        const auto r = run_convert({"--quiet", dir_->file("jobs.qvs"), dir_->file("jobs.csv")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::string header;
        csv_ = new std::vector<csv_point>(parse_csv(tervox_test::read_file(dir_->file("jobs.csv")), header));
    }
    // GTEST_SKIP in SetUp keeps the test body from running, so no test needs a platform check of
    // its own.
    void SetUp() override
    {
#if defined(_WIN32)
        GTEST_SKIP() << "the readers are Debian's Linux programs, which a Windows program does not start";
#endif
    }
    static void TearDownTestSuite()
    {
        delete csv_;
        delete sim_;
        delete dir_;
    }

    // The caller's options go in front, followed by the input and the output. The path is returned
    // so that a call can stand inside a reader's argument list: the file is then written before
    // the reader starts.
    static std::string convert_to(const std::string& name, std::vector<std::string> options = {})
    {
        const std::string file = dir_->file(name);
        options.insert(options.end(), {"--quiet", dir_->file("jobs.qvs"), file});
        const auto r = run_convert(options);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return file;
    }

    // The checks are EXPECTs because the function returns a value; a test goes on after a failed
    // reader and then also reports what is missing from its output.
    static program_result run(const std::string& program, const std::vector<std::string>& arguments)
    {
        const program_result r = run_program(program, arguments, dir_->path().string());
        EXPECT_TRUE(r.started) << program;
        EXPECT_EQ(r.exit_code, 0) << program << ": " << r.err;
        return r;
    }

    // Every job's rows, in order, against its truth and its CSV rows: the fields by
    // the names given ("" for a field the reader does not give), floats to the
    // reader's precision.
    struct field_names {
        // plain_names() and ply_names() fill this by position, so a change of the order here has
        // to be made in both.
        std::string job, amplitude, reflectance, deviation, flags, temperature, time, echo, facet, frame;
    };
    // `relative` is the error allowed as a share of the expected value: 0 for readers that hand on
    // exact numbers, more for those that print a limited number of digits or store single floats.
    static void expect_every_job(const field_table& table, const field_names& n, double relative = 1e-6)
    {
        ASSERT_EQ(table.rows.size(), csv_->size());
        const std::size_t x = table.column("x"), y = table.column("y"), z = table.column("z"),
                          job = table.column(n.job);
        for (unsigned j = 0; j < 3; ++j) {
            SCOPED_TRACE("job " + std::to_string(j));
            // Rows and CSV points are grouped by job and paired by position within the job. A
            // reader or format may therefore mix the jobs differently, but must keep the order
            // inside each. The groups hold pointers, so no row is copied.
            std::vector<const std::vector<double>*> rows;
            std::vector<const csv_point*> points;
            for (const auto& row : table.rows)
                if (row[job] == j) rows.push_back(&row);
            for (const csv_point& p : *csv_)
                if (p.job == j) points.push_back(&p);
            const auto& truth = sim_->truth(j);
            // Both groups must be as long as the truth, since one index runs through all three
            // below.
            ASSERT_EQ(rows.size(), truth.size());
            ASSERT_EQ(points.size(), truth.size());
            for (std::size_t i = 0; i < truth.size(); ++i) {
                const std::vector<double>& r = *rows[i];
                const csv_point& p = *points[i];
                ASSERT_NEAR(r[x], truth[i].x, 1e-4) << "point " << i;
                ASSERT_NEAR(r[y], truth[i].y, 1e-4) << "point " << i;
                ASSERT_NEAR(r[z], truth[i].z, 1e-4) << "point " << i;
                const std::pair<const std::string*, double> fields[] = {
                    {&n.amplitude, p.amplitude}, {&n.reflectance, p.reflectance},         {&n.deviation, p.deviation},
                    {&n.flags, p.flags},         {&n.temperature, p.temperature},         {&n.echo, p.echo},
                    {&n.facet, p.facet},         {&n.frame, static_cast<double>(p.frame)}};
                for (const auto& [name, expected] : fields) {
                    if (name->empty()) continue;
                    // With 1e-6 an amplitude of 20 may be off by 0.00002. An expected 0 allows no
                    // error at all, and small integers must match exactly, as the tolerance stays
                    // far below 1.
                    ASSERT_TRUE(near(r[table.column(*name)], expected, relative * std::abs(expected)))
                        << *name << " of point " << i << ": " << r[table.column(*name)] << ", the CSV has " << expected;
                }
                if (!n.time.empty()) {
                    const double seconds = static_cast<double>(p.time_ns) / 1e9;
                    // Time has a tolerance of its own, never tighter than 1e-8 of the value plus 1
                    // ns, even when `relative` is 0: at 100 s that allows about 1 microsecond.
                    ASSERT_NEAR(r[table.column(n.time)], seconds, 1e-9 + std::max(relative, 1e-8) * seconds)
                        << "time of point " << i;
                }
            }
        }
    }

    static field_names plain_names()
    {
        return {"job",         "amplitude", "reflectance", "deviation", "flags",
                "temperature", "time",      "echo",        "facet",     "frame"};
    }
    static field_names ply_names()
    {
        return {"scalar_job",         "scalar_amplitude", "scalar_reflectance", "scalar_deviation", "scalar_flags",
                "scalar_temperature", "scalar_time",      "scalar_echo",        "scalar_facet",     "scalar_frame"};
    }

    static tervox_test::temp_dir* dir_;
    static tervox_sim::scanner_simulator* sim_;
    static std::vector<csv_point>* csv_;
};

tervox_test::temp_dir* ThirdPartyReaders::dir_ = nullptr;
tervox_sim::scanner_simulator* ThirdPartyReaders::sim_ = nullptr;
std::vector<csv_point>* ThirdPartyReaders::csv_ = nullptr;

// The interpreter alone does not tell whether the module is there, so a trial import does. The
// path is tested first, so that no start is tried without an interpreter.
bool open3d_installed()
{
    tervox_test::temp_dir scratch;
    if (!is_program(debian_python)) return false;
    const program_result r = run_program(debian_python, {"-c", "import open3d"}, scratch.path().string());
    return r.started && r.exit_code == 0;
}

} // namespace

TEST_F(ThirdPartyReaders, Open3dReadsEveryAttributeOfPlyAndPcd)
{
    if (!open3d_installed())
        GTEST_SKIP() << "Open3D not found: install Debian's python3-open3d (apt-get install python3-open3d)";
    for (const char* file : {"jobs.ply", "jobs.pcd"}) {
        SCOPED_TRACE(file);
        // The script prints the points as CSV on standard output, with the names of the fields as
        // they are in the file.
        const program_result r = run(debian_python, {readers + "/read_open3d.py", convert_to(file)});
        const field_table table = parse_reader_csv(r.out);
        // PLY and PCD differ only in the scalar_ prefix of the names. The tolerance of 0 means
        // that the floats must come through the file, the reader and the printed text unchanged.
        expect_every_job(table, std::string(file).find(".ply") != std::string::npos ? ply_names() : plain_names(), 0);
    }
}

TEST_F(ThirdPartyReaders, PclReadsEveryAttributeOfPlyAndPcd)
{
    const std::string ply2pcd = "/usr/bin/pcl_ply2pcd", pcd_convert = "/usr/bin/pcl_convert_pcd_ascii_binary";
    if (!is_program(ply2pcd) || !is_program(pcd_convert))
        GTEST_SKIP() << "PCL's tools not found: install Debian's pcl-tools (apt-get install pcl-tools)";
    // Each tool reads the file whole (every field) and writes it again as ascii PCD.
    const std::string from_ply = dir_->file("from-ply.pcd"), from_pcd = dir_->file("from-pcd.pcd");
    run(ply2pcd, {"-format", "0", convert_to("jobs.ply"), from_ply});
    // The 0 asks for ascii and the 12 is the number of digits, more than the 9 that identify a
    // float. That is why the PCD comparison below can use 1e-9, while the PLY one, whose tool is
    // given no precision, stays at the default 1e-6.
    run(pcd_convert, {convert_to("jobs.pcd"), from_pcd, "0", "12"});
    {
        SCOPED_TRACE("PLY");
        expect_every_job(parse_pcd(tervox_test::read_file(from_ply)), ply_names());
    }
    {
        SCOPED_TRACE("PCD");
        expect_every_job(parse_pcd(tervox_test::read_file(from_pcd)), plain_names(), 1e-9);
    }
}

// Why the loaders.gl tests cannot run here; empty when they can.
std::string loaders_gl_missing(const std::string& modules)
{
    // The package directory is looked for instead of starting node, so a missing install is
    // noticed cheaply and the message can say where it was expected.
    if (is_program(debian_node) && std::filesystem::exists(std::filesystem::path(modules) / "@loaders.gl" / "las"))
        return {};
    // npm puts packages into node_modules below its prefix, so the prefix is the parent of
    // `modules`.
    return "loaders.gl not found in " + modules + ": install Debian's nodejs and run npm install --prefix " +
           std::filesystem::path(modules).parent_path().string() + " @loaders.gl/las@4.5.1 @loaders.gl/core@4.4.5";
}

TEST_F(ThirdPartyReaders, LoadersGlReadsEveryPointOfTheLasFile)
{
    const std::string modules = npm_modules();
    if (const std::string missing = loaders_gl_missing(modules); !missing.empty()) GTEST_SKIP() << missing;
    const program_result r = run(debian_node, {readers + "/read_las.mjs", modules, convert_to("jobs.las")});
    // The script prints two tables, one after the other: names and values of the file header, then
    // names and rows of the points. Parsed from the start, row 0 holds the header values; the rows
    // after it belong to the second table and are not used here.
    const field_table header = parse_reader_csv(r.out);
    ASSERT_FALSE(header.rows.empty());
    EXPECT_EQ(header.rows[0][header.column("count")], static_cast<double>(csv_->size()));
    // Text and literal are converted to the same nearest double, so equality works for 1.4.
    EXPECT_EQ(header.rows[0][header.column("version")], 1.4);
    EXPECT_EQ(header.rows[0][header.column("format")], 6);
    // Skips the two lines of the header table, so that the third line gives the column names.
    const field_table las = parse_reader_csv(r.out, 2);
    field_names names = plain_names();
    // LAS has standard fields for these two, so the job number is found as the point source and
    // the time as the GPS time; the remaining attributes keep their plain names.
    names.job = "point_source";
    names.time = "gps_time";
    names.echo = names.facet = ""; // in the LAS fields of their own, checked below
    expect_every_job(las, names, 0);
    // Intensity, returns and the facet against the CSV, per job in order.
    const std::size_t job = las.column("point_source"), channel = las.column("scanner_channel"),
                      intensity = las.column("intensity"), returns = las.column("number_of_returns"),
                      number = las.column("return_number");
    for (unsigned j = 0; j < 3; ++j) {
        std::vector<const std::vector<double>*> rows;
        std::vector<const csv_point*> points;
        for (const auto& row : las.rows)
            if (row[job] == j) rows.push_back(&row);
        for (const csv_point& p : *csv_)
            if (p.job == j) points.push_back(&p);
        ASSERT_EQ(rows.size(), points.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::vector<double>& row = *rows[i];
            ASSERT_EQ(row[channel], points[i]->facet) << "point " << i;
            // LAS intensity is an integer, here the amplitude in hundredths: 20.5 is stored as
            // 2050.
            ASSERT_EQ(row[intensity], std::round(points[i]->amplitude * 100.0)) << "point " << i;
            // The echo positions give the place in the shot: single 1 of 1, first 1 of n, last n of n.
            const unsigned echo = points[i]->echo;
            // Each check below has the form "not this kind, or the condition holds", so it binds
            // only the echoes it is about. In a shot of three echoes, 1 of 3 is the first, 2 of 3
            // interior and 3 of 3 the last; a first echo with only one return would fail, as its
            // number has to be below the count.
            const bool single = echo == 0, first = echo == 1, interior = echo == 2, last = echo == 3;
            ASSERT_TRUE(!single || row[returns] == 1) << "point " << i;
            ASSERT_TRUE(!(single || first) || row[number] == 1) << "point " << i;
            ASSERT_TRUE(!last || row[number] == row[returns]) << "point " << i;
            ASSERT_TRUE(!(first || interior) || row[number] < row[returns]) << "point " << i;
        }
    }
}

TEST_F(ThirdPartyReaders, CloudCompareLoadsEveryScalarFieldOfPly)
{
    const std::string cloudcompare = "/usr/bin/CloudCompare", xvfb_run = "/usr/bin/xvfb-run";
    if (!is_program(cloudcompare) || !is_program(xvfb_run) || !is_program("/usr/bin/xauth"))
        GTEST_SKIP() << "CloudCompare or a virtual display not found: install Debian's cloudcompare, xvfb and xauth";
    // Without a display of its own it runs on a virtual one; it saves what it loaded as text.
    const std::string saved = dir_->file("cloudcompare.asc");
    // The options are carried out in order, so the export format has to be set before the save.
    // Automatic saving is off so that the only output is the file named here. xvfb-run picks a
    // free display number with -a, which lets several runs go side by side.
    run(xvfb_run, {"-a", cloudcompare, "-SILENT", "-AUTO_SAVE", "OFF", "-O", convert_to("jobs.ply"), "-C_EXPORT_FMT",
                   "ASC", "-ADD_HEADER", "-SAVE_CLOUDS", "FILE", saved});
    // "//X Y Z amplitude …": the header names the fields without their scalar_ prefix.
    std::string text = tervox_test::read_file(saved);
    // Must hold before the first two characters are cut off and the first three names are
    // replaced; otherwise other columns could pass for coordinates.
    ASSERT_EQ(text.rfind("//X Y Z ", 0), 0u) << text.substr(0, 200);
    text.erase(0, 2);
    // With commas for spaces the text has the form parse_reader_csv reads: "1.5 2 3" becomes
    // "1.5,2,3".
    for (char& c : text) c = c == ' ' ? ',' : c;
    field_table table = parse_reader_csv(text);
    // The comparison looks the coordinates up in lower case, and column() distinguishes case.
    table.names[0] = "x", table.names[1] = "y", table.names[2] = "z";
    // Scalar fields are single floats in CloudCompare.
    expect_every_job(table, plain_names(), 1e-6);
}

TEST_F(ThirdPartyReaders, LoadersGlsDefaultLoaderReadsLas12AndItsOtherLoaderACoordinateSystemAtAnotherScale)
{
    const std::string modules = npm_modules();
    if (const std::string missing = loaders_gl_missing(modules); !missing.empty()) GTEST_SKIP() << missing;
    {
        // The default loader refuses LAS 1.4; it reads 1.2.
        const program_result r = run(
            debian_node, {readers + "/read_las12.mjs", modules, convert_to("jobs12.las", {"--las-version", "1.2"})});
        const field_table header = parse_reader_csv(r.out);
        ASSERT_FALSE(header.rows.empty());
        EXPECT_EQ(header.rows[0][header.column("count")], static_cast<double>(csv_->size()));
        EXPECT_EQ(header.rows[0][header.column("version")], 1.2);
        EXPECT_EQ(header.rows[0][header.column("format")], 1);
        // The standard fields of record format 1 take 28 bytes; the other 20 hold the attributes
        // that LAS has no field for.
        EXPECT_EQ(header.rows[0][header.column("record_length")], 48);
        const field_table las = parse_reader_csv(r.out, 2);
        field_names names = plain_names();
        names.job = "point_source";
        names.time = "gps_time";
        names.echo = names.facet = ""; // record format 1 has no scanner channel; the flags hold both
        expect_every_job(las, names, 0);
        const std::size_t returns = las.column("number_of_returns"), number = las.column("return_number");
        // Without a column for the echo position only the range can be checked: each return number
        // lies between 1 and the number of returns of its own row.
        for (const auto& row : las.rows) {
            ASSERT_GE(row[number], 1);
            ASSERT_LE(row[number], row[returns]);
        }
    }
    // A coordinate system record before the points, and coordinates to 1 mm.
    const std::string wkt = "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
                            "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]";
    // The coordinate system is passed as one argument, quotes and commas included. This file is
    // LAS 1.4 again, so the script of the earlier test reads it.
    const program_result r = run(debian_node, {readers + "/read_las.mjs", modules,
                                               convert_to("jobs_crs.las", {"--crs", wkt, "--scale", "0.001"})});
    const field_table header = parse_reader_csv(r.out);
    ASSERT_FALSE(header.rows.empty());
    EXPECT_EQ(header.rows[0][header.column("count")], static_cast<double>(csv_->size()));
    EXPECT_EQ(header.rows[0][header.column("scale")], 0.001);
    const field_table las = parse_reader_csv(r.out, 2);
    ASSERT_EQ(las.rows.size(), csv_->size());
    const std::size_t x = las.column("x"), y = las.column("y"), z = las.column("z"), job = las.column("point_source"),
                      frame = las.column("frame");
    // The comparison is written out here because expect_every_job allows 0.1 mm, less than the
    // rounding to whole millimetres can cost.
    for (unsigned j = 0; j < 3; ++j) {
        std::vector<const std::vector<double>*> rows;
        std::vector<const csv_point*> points;
        for (const auto& row : las.rows)
            if (row[job] == j) rows.push_back(&row);
        for (const csv_point& p : *csv_)
            if (p.job == j) points.push_back(&p);
        ASSERT_EQ(rows.size(), points.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::vector<double>& row = *rows[i];
            // Rounding to steps of 0.001 moves a coordinate by at most half a step: 1.2344 becomes
            // 1.234, off by 0.0004. The added 1e-9 leaves room for the arithmetic in doubles when
            // a value lies close to the middle between two steps.
            ASSERT_NEAR(row[x], points[i]->x, 0.5e-3 + 1e-9) << "point " << i;
            ASSERT_NEAR(row[y], points[i]->y, 0.5e-3 + 1e-9) << "point " << i;
            ASSERT_NEAR(row[z], points[i]->z, 0.5e-3 + 1e-9) << "point " << i;
            // The frame is an integer and does not depend on the coordinate scale, so it must be
            // equal; it also shows that the rows are paired with the right points.
            ASSERT_EQ(row[frame], points[i]->frame) << "point " << i;
        }
    }
}
