// Streams of several jobs: read job by job, never mixed into one point cloud; each
// point carries its job, or each job goes to a file of its own.

#include "convert_process.h"
#include "point_files.h"
#include "simulated_scans.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace convert_test;

namespace {

// Three jobs of packed shots in small chunks, so that their packets interleave
// closely; each job stands at another place, so a mix-up shows in the coordinates.
tervox_sim::scanner_config three_job_scan()
{
    tervox_sim::scanner_config c = room_scan();
    c.jobs = 3;
    c.packed = true;
    c.frames = 2;
    c.lines_per_frame = 12;
    c.chunk_size = 700;
    return c;
}

// Writes the three-job stream before each test and keeps the simulator that made it, since the
// tests take the expected points and the job names from there.
class ConvertJobs : public ::testing::Test {
protected:
    void SetUp() override { sim_ = write_scan(three_job_scan(), dir_.file("jobs.qvs")); }

    // The points of each job as its CSV rows give them, in order.
    static std::map<unsigned, std::vector<csv_point>> by_job(const std::vector<csv_point>& points,
                                                             const std::vector<unsigned>& jobs)
    {
        // Row i belongs to job jobs[i], so jobs must have at least as many entries as points. With
        // jobs 0, 1, 0 the first and third points go to job 0, in that order.
        std::map<unsigned, std::vector<csv_point>> result;
        for (std::size_t i = 0; i < points.size(); ++i) result[jobs[i]].push_back(points[i]);
        return result;
    }

    // Compares point by point in stream order. The sizes are asserted first, which keeps truth[i]
    // in range, and the first mismatch ends the comparison, so one shifted point does not print
    // thousands of failures.
    void expect_job_truth(const std::vector<csv_point>& points, unsigned job)
    {
        const auto& truth = sim_->truth(job);
        ASSERT_EQ(points.size(), truth.size()) << "job " << job;
        for (std::size_t i = 0; i < points.size(); ++i) {
            ASSERT_TRUE(matches_truth(points[i], truth[i])) << "job " << job << " point " << i;
            ASSERT_EQ(points[i].frame, truth[i].frame) << "job " << job << " point " << i;
        }
    }

    tervox_test::temp_dir dir_;
    std::unique_ptr<tervox_sim::scanner_simulator> sim_;
};

// The job column of CSV rows that carry one after the frame.
std::vector<unsigned> job_column(const std::string& csv)
{
    // Starts at the header's newline, so the header itself is skipped. For "h\n1,0\n2,1\n" the
    // newlines are at 1, 5 and 9: the first pass reads "0" after the comma at 3, the second "1"
    // after the comma at 7, and at 9 no text follows, so the loop ends.
    std::vector<unsigned> jobs;
    std::size_t at = csv.find('\n');
    while (at != std::string::npos && at + 1 < csv.size()) {
        const std::size_t end = csv.find('\n', at + 1);
        // Searching backwards from the line's end finds its last comma, however many columns come
        // before it.
        const std::size_t comma = csv.rfind(',', end);
        jobs.push_back(static_cast<unsigned>(std::stoul(csv.substr(comma + 1, end - comma - 1))));
        at = end;
    }
    return jobs;
}

// The CSV without its last column, as parse_csv reads the twelve before it.
std::string without_last_column(const std::string& csv)
{
    // Every line, the last included, must end in a newline: the step to end + 1 is what brings the
    // loop to csv.size(). "a,b\n1,2\n" becomes "a\n1\n".
    std::string result;
    for (std::size_t at = 0; at < csv.size();) {
        const std::size_t end = csv.find('\n', at);
        const std::size_t comma = csv.rfind(',', end);
        result += csv.substr(at, comma - at) + "\n";
        at = end + 1;
    }
    return result;
}

} // namespace

TEST_F(ConvertJobs, EveryJobIsReadAndEachPointCarriesItsJob)
{
    const auto r = run_convert({dir_.file("jobs.qvs"), dir_.file("jobs.csv")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("jobs:         3, read job by job\n"), std::string::npos) << r.out;
    const std::string csv = tervox_test::read_file(dir_.file("jobs.csv"));
    ASSERT_EQ(csv.substr(0, csv.find('\n')),
              "x,y,z,amplitude,reflectance,deviation,flags,temperature,time_ns,echo,facet,frame,job");
    std::string header;
    // The job column is cut off for parse_csv and read separately by job_column; by_job joins the
    // two again by row number.
    const auto points = parse_csv(without_last_column(csv), header);
    const auto jobs = by_job(points, job_column(csv));
    ASSERT_EQ(jobs.size(), 3u);
    // Jobs are numbered in the order the stream announces them, as the simulator writes them.
    for (unsigned job = 0; job < 3; ++job) expect_job_truth(jobs.at(job), job);
    // Checks the test data itself: if jobs 0 and 1 began at the same x, the comparisons above
    // would say less about points given to the wrong job.
    ASSERT_NE(sim_->truth(0).front().x, sim_->truth(1).front().x);
}

TEST_F(ConvertJobs, SplitJobsWritesOneFileAJobNamedAfterIt)
{
    const auto r = run_convert({"--split-jobs", dir_.file("jobs.qvs"), dir_.file("points.csv")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (unsigned job = 0; job < 3; ++job) {
        SCOPED_TRACE(job);
        // The job's name goes between the stem and the extension of the output the user gave.
        const std::string file = dir_.file("points-" + sim_->job_name(job) + ".csv");
        EXPECT_NE(r.out.find("output:       " + file + " (csv)\n"), std::string::npos) << r.out;
        std::string header;
        expect_job_truth(parse_csv(tervox_test::read_file(file), header), job);
    }
    // With --split-jobs the given name is only a pattern, and no file of that name may appear.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("points.csv")));
    // xyz, which has no column for the job, splits too.
    const auto xyz = run_convert({"--quiet", "--split-jobs", dir_.file("jobs.qvs"), dir_.file("points.xyz")});
    ASSERT_EQ(xyz.exit_code, 0) << xyz.err;
    EXPECT_EQ(parse_xyz(tervox_test::read_file(dir_.file("points-" + sim_->job_name(2) + ".xyz"))).size(),
              sim_->truth(2).size());
}

TEST_F(ConvertJobs, PlyAndPcdCarryTheJobOfEveryPoint)
{
    // The CSV serves as the reference for the job of each row, so both other formats must write
    // the points in the same order as the CSV does.
    ASSERT_EQ(run_convert({"--quiet", dir_.file("jobs.qvs"), dir_.file("jobs.csv")}).exit_code, 0);
    const std::vector<unsigned> jobs = job_column(tervox_test::read_file(dir_.file("jobs.csv")));
    const std::size_t points = sim_->truth(0).size() + sim_->truth(1).size() + sim_->truth(2).size();
    ASSERT_EQ(jobs.size(), points);
    // The two formats differ in their parser and in what they call the job field; holding both
    // here lets one loop check them.
    struct file_case {
        const char* file;
        field_table (*parse)(const std::string&);
        const char* job_field;
    };
    for (const file_case& c :
         {file_case{"jobs.ply", parse_ply, "scalar_job"}, file_case{"jobs.pcd", parse_pcd, "job"}}) {
        SCOPED_TRACE(c.file);
        const auto r = run_convert({"--quiet", dir_.file("jobs.qvs"), dir_.file(c.file)});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const field_table table = c.parse(tervox_test::read_file(dir_.file(c.file)));
        ASSERT_EQ(table.rows.size(), points);
        const std::size_t job = table.column(c.job_field);
        for (std::size_t i = 0; i < points; ++i) ASSERT_EQ(table.rows[i][job], jobs[i]) << "point " << i;
    }
}

TEST_F(ConvertJobs, WhatWouldMixTheJobsIsRefusedNamingTheStream)
{
    const std::string in = dir_.file("jobs.qvs");
    // Each case would put several jobs into one file that cannot tell them apart: a format without
    // a job column, a packet text or a waveform file. The expected messages begin with the input's
    // path, so that the user sees which stream was refused.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{in, dir_.file("out.xyz")}, in + " holds several jobs, and xyz has no column for the job"},
        {{"--demux", dir_.file("d.txt"), "--classes", "status", in, dir_.file("out.csv")},
         in + " holds several jobs, whose packets --demux and --wave would mix"},
        {{"--wave", dir_.file("w.wfm"), in, dir_.file("out.csv")}, in + " holds several jobs, whose packets"},
    };
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(message);
        const auto r = run_convert(arguments);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
    // Counted once after the loop, this covers all the cases: the one entry is jobs.qvs, so no
    // refusal left an output or a side output.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), std::filesystem::directory_iterator{}),
              1);
}

TEST_F(ConvertJobs, AStreamOfOneJobReadsWithoutAJobColumnInEitherLayout)
{
    for (const bool multiplexed : {false, true}) {
        SCOPED_TRACE(multiplexed);
        tervox_sim::scanner_config c = enclosed_scan();
        c.multiplexed = multiplexed;
        const auto sim = write_scan(c, dir_.file("one.qvs"));
        // --split-jobs is given on purpose: with a single job the output must still be one.csv,
        // without a job's name in it.
        const auto r = run_convert({"--split-jobs", dir_.file("one.qvs"), dir_.file("one.csv")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out.find("jobs:"), std::string::npos) << r.out;
        std::string header;
        const auto points = parse_csv(tervox_test::read_file(dir_.file("one.csv")), header);
        EXPECT_EQ(header, "x,y,z,amplitude,reflectance,deviation,flags,temperature,time_ns,echo,facet,frame");
        ASSERT_EQ(points.size(), sim->truth().size());
    }
}

// A line of --list-formats cut at its tabs; empty fields count.
std::vector<std::string> tab_fields(const std::string& line)
{
    // Starting with one empty field makes n tabs give n + 1 fields, even for an empty line.
    // "a\t\tb" gives "a", "" and "b", and a line that ends in a tab ends in an empty field, which
    // the formats without a job column rely on.
    std::vector<std::string> fields(1);
    for (const char c : line) {
        if (c == '\t')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

// The formats' table as the tool prints it drives the choices, the extensions, the
// job rule and the usage text: each row is held to what the tool does with it.
TEST_F(ConvertJobs, EveryListedFormatIsTakenAndKeepsItsJobRule)
{
    const auto listed = run_convert({"--list-formats"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    const auto help = run_convert({"--help"});
    ASSERT_FALSE(listed.out.empty());
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        SCOPED_TRACE(line);
        const std::vector<std::string> fields = tab_fields(line);
        ASSERT_EQ(fields.size(), 4u);
        const std::string &name = fields[0], &extensions = fields[1], &jobs = fields[2], &where = fields[3];
        // The fourth field tells where the file keeps the job, so it must be empty exactly for the
        // formats that hold one job.
        EXPECT_EQ(where.empty(), jobs == "one-job");
        ASSERT_TRUE(jobs == "jobs" || jobs == "one-job");
        // The newline and indent before the name and the space after it make this match a whole
        // entry, not a name that is part of a longer word.
        EXPECT_NE(help.out.find("\n  " + name + " "), std::string::npos) << "the usage text names each format";
        // By --format: a stream of several jobs is one file exactly where the row says so.
        const std::string out = dir_.file("by-format-" + name);
        // The output's name gets no extension here, so --format has to make the choice.
        const auto r = run_convert({"--quiet", "--format", name, dir_.file("jobs.qvs"), out});
        if (jobs == "jobs") {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_TRUE(std::filesystem::exists(out));
        } else {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_NE(r.err.find(name + " has no column for the job"), std::string::npos) << r.err;
        }
        // By extension, whatever its case: the same format, so the same outcome.
        std::istringstream words(extensions);
        // The listed extensions are separated by spaces and include their dot, so they can be
        // appended directly: ".ply" gives by-extension.PLY.
        for (std::string extension; words >> extension;) {
            std::string upper = extension;
            // toupper is undefined for negative values other than EOF, which a plain char can
            // hold; hence the cast to unsigned char first.
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            const auto e = run_convert({"--quiet", dir_.file("jobs.qvs"), dir_.file("by-extension" + upper)});
            // The --format run above sets the expectation, so a one-job format must be refused by
            // extension too.
            EXPECT_EQ(e.exit_code, r.exit_code) << extension << ": " << e.err;
        }
    }
}

// The README's table of the formats is the tool's.
TEST(ConvertFormatList, TheReadmeTableIsTheToolsList)
{
    const auto listed = run_convert({"--list-formats"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    // Builds the table as one string and looks for it whole, so the README must match in the order
    // of its rows, the spacing and the line ends.
    std::string table = "| format | chosen by | a stream of several jobs |\n|---|---|---|\n";
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> fields = tab_fields(line);
        ASSERT_EQ(fields.size(), 4u) << line;
        // The third field is not needed: an empty fourth field already marks a one-job format,
        // which the test of the listed formats checks.
        const std::string &name = fields[0], &extensions = fields[1], &where = fields[3];
        std::string chosen = "`--format " + name + "`";
        std::istringstream words(extensions);
        for (std::string extension; words >> extension;) chosen += ", `" + extension + "`";
        table += "| " + name + " | " + chosen + " | " +
                 (where.empty() ? std::string("one file a job (`--split-jobs`, `--job`)")
                                : "one file, the job in " + where) +
                 " |\n";
    }
    const std::string readme = tervox_test::read_file(TERVOX_README);
    // On failure the message prints the complete expected table, ready to be copied into the
    // README.
    EXPECT_NE(readme.find(table), std::string::npos) << "README.md lacks the formats' table, which reads:\n" << table;
}
