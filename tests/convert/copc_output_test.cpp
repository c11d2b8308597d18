// The cloud-optimised LAZ output, read back by the npm package copc with laz-perf
// (run by Debian's nodejs, installed by .ci/run into build/test-readers; missing:
// the tests that need it skip): the reader walks every hierarchy page, decompresses
// every node and finds each point inside its node's cube, and the records of all
// nodes, and of the whole file through its chunk table, are those of the LAS output,
// each exactly once. The octree built through temporary files (a small bound on the
// points held in memory), or compressed on any number of threads, is the same file,
// and no temporary file stays behind.

#include "convert_process.h"
#include "external_program.h"
#include "simulated_scans.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace convert_test;

namespace {

const std::string readers = (std::filesystem::path(__FILE__).parent_path() / "readers").string();
const std::string debian_node = "/usr/bin/node";

std::string npm_modules()
{
    if (const char* dir = std::getenv("TERVOX_NPM_READERS")) return dir;
    return (std::filesystem::path(TERVOX_TOOLS_DIR).parent_path().parent_path() / "test-readers" / "node_modules")
        .string();
}

std::uint64_t little_endian(const std::string& bytes, std::size_t at, std::size_t size)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    return value;
}

using record_counts = std::map<std::string, std::size_t>;

// The LAS file's records as hex, each with how often it occurs.
record_counts las_records(const std::string& path)
{
    const std::string bytes = tervox_test::read_file(path);
    const std::size_t from = little_endian(bytes, 96, 4), length = little_endian(bytes, 105, 2);
    record_counts counts;
    for (std::size_t at = from; at + length <= bytes.size(); at += length) {
        std::string hex;
        for (std::size_t i = 0; i < length; ++i) {
            static const char digits[] = "0123456789abcdef";
            const auto b = static_cast<unsigned char>(bytes[at + i]);
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        ++counts[hex];
    }
    return counts;
}

struct copc_reading {
    std::size_t nodes = 0, pages = 0, levels = 0, points = 0, file_points = 0;
    record_counts node_records, file_records;
};

copc_reading parse_reading(const std::string& text)
{
    copc_reading r;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    char comma;
    std::istringstream(line) >> r.nodes >> comma >> r.pages >> comma >> r.levels >> comma >> r.points >> comma >>
        r.file_points;
    record_counts* into = nullptr;
    while (std::getline(lines, line)) {
        if (line == "nodes")
            into = &r.node_records;
        else if (line == "file")
            into = &r.file_records;
        else if (into)
            ++(*into)[line];
    }
    return r;
}

void set_environment(const char* name, const char* value)
{
#if defined(_WIN32)
    _putenv_s(name, value ? value : "");
#else
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
#endif
}

class CopcOutput : public ::testing::Test {
protected:
    // Converts the scan to LAS and COPC.
    void convert(const tervox_sim::scanner_config& config)
    {
        write_scan(config, dir_.file("scan.qvs"));
        for (const char* name : {"scan.las", "scan.copc.laz"}) {
            const auto r = run_convert({"--quiet", dir_.file("scan.qvs"), dir_.file(name)});
            ASSERT_EQ(r.exit_code, 0) << r.err;
        }
    }

    // The reader's walk of the file, or nothing when it is not installed.
    std::optional<copc_reading> read_copc(const std::string& path)
    {
#if defined(_WIN32)
        return std::nullopt;
#endif
        const std::string modules = npm_modules();
        if (!is_program(debian_node) || !std::filesystem::exists(std::filesystem::path(modules) / "copc") ||
            !std::filesystem::exists(std::filesystem::path(modules) / "laz-perf"))
            return std::nullopt;
        const program_result r =
            run_program(debian_node, {readers + "/read_copc.mjs", modules, path}, dir_.path().string());
        EXPECT_TRUE(r.started);
        // The end of what it says: a failure in the decoder prints its whole script before it.
        EXPECT_EQ(r.exit_code, 0) << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
        return parse_reading(r.out);
    }

    static std::string skip_reason()
    {
#if defined(_WIN32)
        return "the reader is Debian's nodejs, which a Windows program does not start";
#endif
        return "npm's copc and laz-perf or Debian's nodejs are missing: install nodejs and run npm install --prefix "
               "build/test-readers copc@0.0.8 laz-perf@0.0.7 (.ci/run does)";
    }

    tervox_test::temp_dir dir_;
};

TEST_F(CopcOutput, TheReaderFindsEveryRecordOfTheLasFileOnceInsideItsNode)
{
    struct scan_case {
        const char* name;
        unsigned jobs;
        const char* page_levels; // a page for every node with children, or the tool's choice
        std::size_t least_pages;
    };
    for (const scan_case& c : {scan_case{"one job", 1, nullptr, 1}, scan_case{"three jobs, packed", 3, "1", 8}}) {
        SCOPED_TRACE(c.name);
        tervox_sim::scanner_config config;
        config.frames = c.jobs == 1 ? 4 : 3;
        config.jobs = c.jobs;
        config.packed = c.jobs > 1;
        config.chunk_size = 700;
        set_environment("TERVOX_CONVERT_PAGE_LEVELS", c.page_levels);
        convert(config);
        set_environment("TERVOX_CONVERT_PAGE_LEVELS", nullptr);
        const std::optional<copc_reading> r = read_copc(dir_.file("scan.copc.laz"));
        if (!r) GTEST_SKIP() << skip_reason();
        const record_counts las = las_records(dir_.file("scan.las"));
        EXPECT_GT(r->points, 100000u);
        EXPECT_EQ(r->file_points, r->points);
        EXPECT_GE(r->pages, c.least_pages);
        EXPECT_GE(r->levels, 3u);
        EXPECT_TRUE(r->node_records == las) << "the nodes' records differ from the LAS file's";
        EXPECT_TRUE(r->file_records == las) << "the file's records differ from the LAS file's";
    }
}

TEST_F(CopcOutput, AStreamWithoutPointsIsAnEmptyOctree)
{
    tervox_sim::scanner_config config = room_scan();
    config.scene = tervox_sim::scene_kind::empty;
    convert(config);
    const std::optional<copc_reading> r = read_copc(dir_.file("scan.copc.laz"));
    if (!r) GTEST_SKIP() << skip_reason();
    EXPECT_EQ(r->nodes, 1u);
    EXPECT_EQ(r->points, 0u);
    EXPECT_EQ(r->file_points, 0u);
}

// Subtrees of at most 2000 points in memory: the larger ones go through temporary
// files, each sampled in one pass, which must place every point where the octree
// built in memory does. The nodes compressed side by side are written in order.
TEST_F(CopcOutput, TheFileIsTheSameThroughTemporaryFilesAndForAnyThreads)
{
    tervox_sim::scanner_config config = room_scan();
    config.frames = 6;
    config.jobs = 2;
    write_scan(config, dir_.file("scan.qvs"));
    struct way {
        const char* output;
        const char* memory_points;
        const char* threads;
    };
    const way ways[] = {{"memory.copc.laz", nullptr, "4"},
                        {"spilled.copc.laz", "2000", "4"},
                        {"one-thread.copc.laz", nullptr, "1"},
                        {"three-threads.copc.laz", "2000", "3"}};
    for (const way& w : ways) {
        set_environment("TERVOX_CONVERT_MEMORY_POINTS", w.memory_points);
        const auto r = run_convert({"--quiet", "--threads", w.threads, dir_.file("scan.qvs"), dir_.file(w.output)});
        set_environment("TERVOX_CONVERT_MEMORY_POINTS", nullptr);
        ASSERT_EQ(r.exit_code, 0) << w.output << ": " << r.err;
    }
    const std::string memory = tervox_test::read_file(dir_.file("memory.copc.laz"));
    EXPECT_GT(memory.size(), 400000u);
    for (const way& w : ways) EXPECT_TRUE(memory == tervox_test::read_file(dir_.file(w.output))) << w.output;
    EXPECT_EQ(tervox_test::file_names_in(dir_.path()),
              (std::vector<std::string>{"memory.copc.laz", "one-thread.copc.laz", "scan.qvs", "spilled.copc.laz",
                                        "three-threads.copc.laz"}));
}

TEST_F(CopcOutput, EachJobsFileKeepsTheCompoundExtension)
{
    tervox_sim::scanner_config config = room_scan();
    config.jobs = 2;
    write_scan(config, dir_.file("scan.qvs"));
    const auto r = run_convert({"--quiet", "--split-jobs", dir_.file("scan.qvs"), dir_.file("out.copc.laz")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(tervox_test::file_names_in(dir_.path()),
              (std::vector<std::string>{"out-scan1.copc.laz", "out-scan2.copc.laz", "scan.qvs"}));
}

} // namespace
