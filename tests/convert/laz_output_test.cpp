// LAZ output decompressed by laz-perf (its WebAssembly build, run by Debian's
// nodejs): every record must come back byte for byte as the LAS file of the same
// stream holds it, whatever the number of threads; and chunks of random records,
// extreme values among them, must come back as they went in. Without nodejs or
// laz-perf the tests skip, saying what to install (.ci/run installs both).

#include "convert_process.h"
#include "external_program.h"
#include "chunk_pipeline.h"
#include "laz_chunk.h"
#include "simulated_scans.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace convert_test;

namespace {

const std::string readers = (std::filesystem::path(__FILE__).parent_path() / "readers").string();
const std::string debian_node = "/usr/bin/node";

std::uint32_t u32_at(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

void write_file(const std::string& path, const void* bytes, std::size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}

class LazOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
#if defined(_WIN32)
        GTEST_SKIP() << "the reader is Debian's nodejs, which a Windows program does not start";
#endif
        if (!is_program(debian_node) || !std::filesystem::exists(std::filesystem::path(npm_modules()) / "laz-perf"))
            GTEST_SKIP() << "laz-perf not found in " << npm_modules()
                         << ": install Debian's nodejs and run npm install --prefix "
                         << std::filesystem::path(npm_modules()).parent_path().string() << " laz-perf@0.0.7";
    }

    program_result read_laz(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> all{readers + "/read_laz.mjs", npm_modules()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        const program_result r = run_program(debian_node, all, dir_.path().string());
        EXPECT_TRUE(r.started && r.exit_code == 0) << r.err;
        return r;
    }

    tervox_test::temp_dir dir_;
};

// What differs between the LAS file's header and the LAZ file's: the offset of the
// points, the count of records before them (one more: the LAZ record) and the
// compression bit.
std::string as_laz_header(std::string las_header)
{
    const std::string laz_record_and_table_offset(54 + 34 + 2 * 6, '\0');
    const std::uint32_t offset =
        u32_at(las_header, 96) + static_cast<std::uint32_t>(laz_record_and_table_offset.size());
    for (std::size_t i = 0; i < 4; ++i) las_header[96 + i] = static_cast<char>(offset >> (8 * i));
    las_header[100] = static_cast<char>(las_header[100] + 1);
    las_header[104] = static_cast<char>(0x86);
    return las_header;
}

} // namespace

TEST_F(LazOutput, EveryRecordDecompressesAsTheLasFileHoldsIt)
{
    struct scan_case {
        const char* name;
        tervox_sim::scanner_config config;
        std::vector<std::string> options;
    };
    tervox_sim::scanner_config one_job = room_scan(), three_jobs = room_scan(), empty = room_scan(),
                               chunks = enclosed_scan();
    three_jobs.jobs = 3;
    three_jobs.packed = true;
    three_jobs.chunk_size = 700;
    empty.scene = tervox_sim::scene_kind::empty;
    // Three chunks, the last one part full.
    chunks.frames = 2;
    chunks.lines_per_frame = 230;
    chunks.shots_per_line = 250;
    const scan_case cases[] = {{"one job", one_job, {}},
                               {"three jobs", three_jobs, {}},
                               {"no points", empty, {}},
                               {"three chunks", chunks, {}},
                               {"a coordinate system and a scale",
                                one_job,
                                {"--crs",
                                 "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
                                 "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]",
                                 "--scale", "0.001"}}};
    for (const scan_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stream = dir_.file("scan.qvs");
        write_scan(c.config, stream);
        auto convert = [&](std::vector<std::string> arguments) {
            arguments.insert(arguments.begin(), c.options.begin(), c.options.end());
            return run_convert(arguments);
        };
        for (const char* out : {"scan.las", "scan.laz"}) {
            const auto r = convert({"--quiet", stream, dir_.file(out)});
            ASSERT_EQ(r.exit_code, 0) << r.err;
        }
        for (const char* threads : {"1", "4"}) {
            const auto r = convert({"--quiet", "--threads", threads, stream, dir_.file("threads.laz")});
            ASSERT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(tervox_test::read_file(dir_.file("threads.laz")), tervox_test::read_file(dir_.file("scan.laz")))
                << threads << " threads";
        }
        const std::string las = tervox_test::read_file(dir_.file("scan.las"));
        const std::string laz = tervox_test::read_file(dir_.file("scan.laz"));
        const std::size_t las_points_at = u32_at(las, 96);
        const std::size_t points = (las.size() - las_points_at) / 50;
        EXPECT_EQ(laz.substr(0, 375), as_laz_header(las.substr(0, 375)));
        EXPECT_EQ(laz.substr(375, las_points_at - 375), las.substr(375, las_points_at - 375)); // the Extra Bytes
        if (points != 0) {
            EXPECT_LT(laz.size(), las.size() * 3 / 10);
        }

        const program_result r = read_laz({"file", dir_.file("scan.laz"), dir_.file("records")});
        EXPECT_EQ(r.out, std::to_string(points) + ",6,50\n");
        const std::string records = tervox_test::read_file(dir_.file("records"));
        ASSERT_EQ(records.size(), las.size() - las_points_at);
        for (std::size_t i = 0; i < points; ++i)
            ASSERT_EQ(records.compare(i * 50, 50, las, las_points_at + i * 50, 50), 0) << "record " << i;
    }
}

namespace {

// Records of format 6 with extra bytes, each field now kept, now stepped a little,
// now at random or at an end of its range, the scanner channel sometimes switching
// and the GPS time in sequences that interleave, jump, repeat or are any 64 bits
// (NaN, infinities, -0).
std::vector<std::uint8_t> random_records(std::size_t count, std::size_t length, std::uint32_t seed)
{
    std::mt19937 random(seed);
    auto chance = [&](unsigned percent) { return random() % 100 < percent; };
    std::vector<std::uint8_t> records(count * length);
    std::int64_t xyz[3] = {0, 0, 0};
    std::uint64_t bases[4] = {0x41d0000000000000, 0x4200000000000000, 0x3ff0000000000000, 0};
    std::vector<std::uint8_t> last(length, 0);
    const std::int32_t extremes[] = {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
                                     0, -1, 1};
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* r = records.data() + i * length;
        std::memcpy(r, last.data(), length);
        for (int k = 0; k < 3; ++k) {
            if (chance(5))
                xyz[k] = extremes[random() % 5];
            else if (chance(80))
                xyz[k] += static_cast<int>(random() % 200) - 100;
            else
                xyz[k] = static_cast<std::int32_t>(random());
            const auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(xyz[k]));
            std::memcpy(r + 4 * k, &v, 4);
        }
        auto field = [&](std::size_t at, std::size_t bytes, unsigned keep_percent) {
            if (chance(keep_percent)) return;
            const std::uint32_t value =
                chance(20) ? (chance(50) ? 0xFFFFFFFFu : 0u) : static_cast<std::uint32_t>(random());
            std::memcpy(r + at, &value, bytes);
        };
        field(12, 2, 50); // intensity
        field(14, 1, 70); // returns, any combination of 0 to 15
        if (!chance(90)) r[15] = static_cast<std::uint8_t>(random()); // flags and scanner channel
        field(16, 1, 90); // classification
        field(17, 1, 90); // user data
        field(18, 2, 80); // scan angle
        field(20, 2, 95); // point source ID
        std::uint64_t t;
        std::memcpy(&t, r + 22, 8);
        if (chance(30)) {
            // the time unchanged
        } else if (chance(60)) {
            std::uint64_t& base = bases[random() % 4];
            base += random() % 1000;
            t = base;
        } else if (chance(50)) {
            t += (std::uint64_t{1} << (random() % 64)) * (chance(50) ? 1 : std::uint64_t(-1));
        } else {
            const double specials[] = {std::nan(""),
                                       -0.0,
                                       0.0,
                                       std::numeric_limits<double>::infinity(),
                                       -std::numeric_limits<double>::infinity(),
                                       std::numeric_limits<double>::denorm_min()};
            if (chance(50))
                std::memcpy(&t, &specials[random() % 6], 8);
            else
                t = (std::uint64_t{random()} << 32) | random();
        }
        std::memcpy(r + 22, &t, 8);
        for (std::size_t b = 30; b < length; ++b)
            if (!chance(70)) r[b] = static_cast<std::uint8_t>(chance(50) ? r[b] + 1 : random());
        std::memcpy(last.data(), r, length);
    }
    return records;
}

} // namespace

TEST_F(LazOutput, ChunksOfRandomRecordsComeBackAsTheyWent)
{
    struct chunk_case {
        std::size_t points, length;
        std::uint32_t seed;
    };
    const chunk_case cases[] = {
        {1, 50, 1},    {2, 50, 2},    {3, 30, 3},     {700, 31, 4},
        {5000, 30, 5}, {5000, 50, 6}, {20000, 80, 7}, {tervox_convert::laz::chunk_points, 50, 8}};
    for (const chunk_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.points << " records of " << c.length << " bytes, seed " << c.seed);
        const std::vector<std::uint8_t> records = random_records(c.points, c.length, c.seed);
        const std::vector<std::uint8_t> chunk =
            tervox_convert::laz::compress_laz_chunk(records, c.points, static_cast<std::uint16_t>(c.length));
        write_file(dir_.file("chunk"), chunk.data(), chunk.size());
        read_laz({"chunk", dir_.file("chunk"), "6", std::to_string(c.length), std::to_string(c.points),
                  dir_.file("records")});
        const std::string back = tervox_test::read_file(dir_.file("records"));
        ASSERT_EQ(back.size(), records.size());
        for (std::size_t i = 0; i < c.points; ++i)
            ASSERT_EQ(std::memcmp(back.data() + i * c.length, records.data() + i * c.length, c.length), 0)
                << "record " << i;
    }
}

// The LAZ record is read by every reader before anything else: its bytes pinned.
TEST(LazRecord, DescribesThePoint14AndByte14ItemsAndTheChunkSize)
{
    const std::vector<std::uint8_t> expected = {
        3,    0, // layered chunks
        0,    0, // arithmetic coder
        3,    4,    3,    0, // version 3.4, revision 3
        0,    0,    0,    0, // options
        0xFF, 0xFF, 0xFF, 0xFF, // variable chunk sizes
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, // no special EVLRs: count -1
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, // and offset -1
        2,    0, // items
        10,   0,    30,   0,    3,    0, // point14, 30 bytes, version 3
        14,   0,    20,   0,    3,    0, // byte14, 20 bytes, version 3
    };
    EXPECT_EQ(tervox_convert::laz::laz_vlr_payload(20, tervox_convert::laz::variable_chunks), expected);
    const std::vector<std::uint8_t> no_bytes = tervox_convert::laz::laz_vlr_payload(0, 50000);
    EXPECT_EQ(no_bytes.size(), 34u + 6);
    EXPECT_EQ(std::vector<std::uint8_t>(no_bytes.begin() + 12, no_bytes.begin() + 16),
              (std::vector<std::uint8_t>{0x50, 0xC3, 0, 0}));
}

// A step that fails, on the calling thread or on a compressing one, stops the others
// and comes back to the caller; what went out before is the first chunks in order,
// none from the failing one on.
TEST(LazChunkPipeline, AFailingStepStopsTheThreadsAndIsThrownAgain)
{
    const std::vector<std::uint8_t> records = random_records(200, 50, 9);
    for (const char* step : {"read", "prepare", "write"}) {
        for (const unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(testing::Message() << step << ", " << threads << " threads");
            auto fail_at = [&](const char* here, std::size_t k) {
                if (k == 6 && std::strcmp(step, here) == 0) throw std::runtime_error(step);
            };
            std::vector<std::size_t> written;
            tervox_convert::laz::chunk_steps steps{
                [&](std::size_t k, std::string& chunk) {
                    fail_at("read", k);
                    chunk.assign(reinterpret_cast<const char*>(records.data()) + (k % 20) * 500, 500);
                },
                [&](std::size_t k, std::string&) { fail_at("prepare", k); },
                [&](std::size_t k, const std::vector<std::uint8_t>&) {
                    fail_at("write", k);
                    written.push_back(k);
                }};
            EXPECT_THROW(tervox_convert::laz::compress_chunks(100, 50, threads, steps), std::runtime_error);
            ASSERT_LE(written.size(), 6u);
            for (std::size_t i = 0; i < written.size(); ++i) EXPECT_EQ(written[i], i);
            if (std::strcmp(step, "write") == 0) {
                EXPECT_EQ(written.size(), 6u);
            }
        }
    }
}

// A chunk of one point, byte by byte: the record raw, the count, the size of each of
// the 9 point14 layers and the 2 byte14 layers, and each layer a coder that coded
// nothing: the byte that pins its interval and three zero bytes.
TEST(LazChunk, OfOnePointIsTheRecordRawAndEmptyLayers)
{
    std::vector<std::uint8_t> record(32);
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(i * 7 + 1);
    std::vector<std::uint8_t> expected = record;
    const std::uint8_t count[] = {1, 0, 0, 0}, size[] = {4, 0, 0, 0}, empty_layer[] = {1, 0, 0, 0};
    expected.insert(expected.end(), std::begin(count), std::end(count));
    for (int layer = 0; layer < 9 + 2; ++layer) expected.insert(expected.end(), std::begin(size), std::end(size));
    for (int layer = 0; layer < 9 + 2; ++layer)
        expected.insert(expected.end(), std::begin(empty_layer), std::end(empty_layer));
    EXPECT_EQ(tervox_convert::laz::compress_laz_chunk(record, 1, 32), expected);
    EXPECT_TRUE(tervox_convert::laz::compress_laz_chunk({}, 0, 50).empty());
    EXPECT_THROW(tervox_convert::laz::compress_laz_chunk(record, 2, 32), std::invalid_argument);
}
