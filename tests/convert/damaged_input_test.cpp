// Recordings that are cut short or damaged: the converter keeps the points it can
// read, says what was cut or damaged and where, and ends with status 3; tervox-info
// reads the same files to the same statuses and the same messages.

#include "convert_process.h"
#include "simulated_scans.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using namespace convert_test;

namespace {

std::size_t count_points(const std::string& csv)
{
    return static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n')) - 1; // less the header
}

// The library's messages in the converter's lines on stderr: after "cut short: " or
// "reading on: ", up to the converter's own words after "; ".
std::vector<std::string> convert_messages(const std::string& err)
{
    std::vector<std::string> messages;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        for (const std::string lead : {"cut short: ", "reading on: "}) {
            const auto at = line.find(lead);
            if (at == std::string::npos) continue;
            std::string message = line.substr(at + lead.size());
            message = message.substr(0, message.find("; the points before the cut"));
            messages.push_back(message);
        }
    }
    return messages;
}

// The messages of tervox-info's "failure:" lines.
std::vector<std::string> info_messages(const std::string& out)
{
    std::vector<std::string> messages;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("failure:", 0) == 0) messages.push_back(line.substr(line.find(" bytes: ") + 8));
    return messages;
}

// The byte where the first chunk header from `from` on begins, in a multiplexed stream.
std::size_t chunk_start_after(const std::string& bytes, std::size_t from)
{
    std::size_t at = 16;
    while (at < from)
        at += 4 + (static_cast<unsigned char>(bytes[at]) |
                   static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8);
    return at;
}

class ConvertDamagedInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        write_scan(enclosed_scan(), dir_.file("scan.qvs"));
        whole_ = tervox_test::read_file(dir_.file("scan.qvs"));
    }
    tervox_test::temp_dir dir_;
    std::string whole_;
};

} // namespace

TEST_F(ConvertDamagedInput, ACutRecordingIsConvertedUpToTheCutWithAWarningAndStatusThree)
{
    const std::size_t length = whole_.size() * 2 / 3 + 1; // inside a packet, off a word boundary
    tervox_test::write_file(dir_.file("cut.qvs"), whole_.substr(0, length));
    const auto r = run_convert({"--quiet", dir_.file("cut.qvs"), dir_.file("out.csv")});
    EXPECT_EQ(r.exit_code, 3) << r.err;
    const std::string warning = "tervox-convert: warning: " + dir_.file("cut.qvs") +
                                ": cut short: decoder_qvsmarker::get: input ends inside a packet (from byte ";
    EXPECT_EQ(r.err.rfind(warning, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("), dropped at " + std::to_string(length) + "; the points before the cut are converted\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.find("orvalis"), std::string::npos) << r.err;

    // The points before the cut: about two thirds of the whole recording's.
    ASSERT_EQ(run_convert({"--quiet", dir_.file("scan.qvs"), dir_.file("whole.csv")}).exit_code, 0);
    const std::size_t all = count_points(tervox_test::read_file(dir_.file("whole.csv")));
    const std::size_t kept = count_points(tervox_test::read_file(dir_.file("out.csv")));
    EXPECT_GT(kept, all / 2);
    EXPECT_LT(kept, all);

    // The library's prefix (its build, the source file and line) only when asked for.
    const auto verbose = run_convert({"--quiet", "--verbose", dir_.file("cut.qvs"), dir_.file("out.csv")});
    EXPECT_EQ(verbose.exit_code, 3);
    EXPECT_NE(verbose.err.find(": cut short: orvalis : "), std::string::npos) << verbose.err;
}

// Both tools read each input to the same status and report the same failures, in the
// library's words with their byte positions.
TEST_F(ConvertDamagedInput, InfoAndConvertAgreeOnStatusesAndPositions)
{
    // An endless packet in the middle, at a word boundary.
    const std::size_t at = 16 + 4 * ((whole_.size() / 2 - 16) / 4);
    tervox_test::write_file(dir_.file("damaged.qvs"), whole_.substr(0, at) + std::string(4, '\xFF') +
                                                          std::string(4 * 70000, '\x01') + whole_.substr(at));
    tervox_test::write_file(dir_.file("cut.qvs"), whole_.substr(0, whole_.size() - 7));
    tervox_test::write_file(dir_.file("damaged_and_cut.qvs"),
                            tervox_test::read_file(dir_.file("damaged.qvs")).substr(0, whole_.size() + 4 * 70000 - 3));
    tervox_sim::scanner_config one_job = enclosed_scan();
    one_job.multiplexed = true;
    write_scan(one_job, dir_.file("multiplexed.qvs"));
    const std::string multiplexed = tervox_test::read_file(dir_.file("multiplexed.qvs"));
    const std::size_t chunk = chunk_start_after(multiplexed, multiplexed.size() / 2);
    tervox_test::write_file(dir_.file("cut_between_chunks.qvs"), multiplexed.substr(0, chunk));
    tervox_test::write_file(dir_.file("cut_in_a_chunk_header.qvs"), multiplexed.substr(0, chunk + 2));
    tervox_test::write_file(dir_.file("cut_in_a_chunk.qvs"), multiplexed.substr(0, chunk + 9));
    struct reading {
        const char* file;
        bool keep_going;
        int status;
        std::size_t failures;
    };
    const reading readings[] = {
        {"scan.qvs", false, 0, 0},
        {"cut.qvs", false, 3, 1},
        {"damaged.qvs", false, 1, 1},
        {"damaged.qvs", true, 3, 1},
        {"damaged_and_cut.qvs", true, 3, 2},
        {"cut_between_chunks.qvs", false, 3, 1},
        {"cut_in_a_chunk_header.qvs", false, 3, 1},
        // The cut inside a chunk fails as it is met, before the points the jobs still hold.
        {"cut_in_a_chunk.qvs", false, 1, 1},
        {"cut_in_a_chunk.qvs", true, 3, 1},
    };
    for (const reading& c : readings) {
        SCOPED_TRACE(testing::Message() << c.file << (c.keep_going ? " --keep-going" : ""));
        std::vector<std::string> convert_arguments{"--quiet", dir_.file(c.file), dir_.file("out.csv")};
        std::vector<std::string> info_arguments{"--quiet", dir_.file(c.file)};
        if (c.keep_going) {
            convert_arguments.insert(convert_arguments.begin(), "--keep-going");
            info_arguments.insert(info_arguments.begin(), "--keep-going");
        }
        const auto converted = run_convert(convert_arguments);
        const auto info = tervox_test::run_tool("tervox-info", info_arguments);
        EXPECT_EQ(converted.exit_code, c.status) << converted.err;
        EXPECT_EQ(info.exit_code, c.status) << info.err;
        EXPECT_EQ(std::filesystem::exists(dir_.file("out.csv")), c.status != 1);

        const auto from_info = info_messages(info.out);
        EXPECT_EQ(from_info.size(), c.failures) << info.out;
        if (c.status == 1) {
            // The failure that ended the conversion: "tervox-convert: FILE: MESSAGE".
            ASSERT_EQ(from_info.size(), 1u);
            EXPECT_EQ(converted.err, "tervox-convert: " + dir_.file(c.file) + ": " + from_info[0] + "\n");
        } else {
            EXPECT_EQ(convert_messages(converted.err), from_info) << converted.err;
        }
        std::filesystem::remove(dir_.file("out.csv"));
    }
}
