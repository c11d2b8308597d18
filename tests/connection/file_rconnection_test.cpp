/*
 * Exercises reading a file through file_rconnection, both built directly and made by
 * create_rconnection. Each test runs with a fresh temporary folder as the working directory,
 * writes its files there and opens them by URI or path, most of them relative. Expected failures
 * pass through message_of, which turns the exception into text so that whole messages are
 * compared. The working directory belongs to the process, so two of these tests must not run at
 * once in one process.
 */
#include "connection/create_rconnection.h"
#include "connection/file_rconnection.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

using tessel::file_rconnection;
using tervox_test::temp_dir;
using tervox_test::write_file;

namespace {

// Runs a test inside a fresh temporary folder, so that relative paths name its files.
class in_temp_folder : public ::testing::Test {
protected:
    in_temp_folder() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
    // This body runs before dir_ is destroyed, so the process has left the folder by then; Windows
    // does not remove a folder that is a current directory.
    ~in_temp_folder() override { std::filesystem::current_path(previous_); }

    temp_dir dir_;

private:
    std::filesystem::path previous_;
};

// Gives the text of a std::runtime_error thrown by the action, or "(no failure)" when it returns.
// An exception of another type passes through and fails the test.
std::string message_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no failure)";
}

} // namespace

using FileRconnection = in_temp_folder;

TEST_F(FileRconnection, OpensARelativePathAndNamesTheStreamWithoutExtension)
{
    write_file("scan.kxt", "0123456789");
    file_rconnection file("file:scan.kxt");
    EXPECT_EQ(file.name, "scan");
    char buffer[4];
    EXPECT_EQ(file.readsome(buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(file.readsome(buffer, 4), 4u);
    EXPECT_EQ(file.gcount, 4u);
    EXPECT_EQ(file.readsome(buffer, 4), 2u);
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_EQ(file.gcount, 2u);
    // The short read of 2 bytes does not count as the end. Only the next call, which returns 0,
    // sets eof and makes the connection test false.
    EXPECT_FALSE(file.eof);
    EXPECT_EQ(file.tellg(), 10u);
    EXPECT_EQ(file.readsome(buffer, 4), 0u);
    EXPECT_EQ(file.gcount, 0u);
    EXPECT_TRUE(file.eof);
    EXPECT_FALSE(file);
    EXPECT_EQ(file.position, 10u);
    // The file was closed at the end of input.
    EXPECT_EQ(message_of([&] { file.readsome(buffer, 4); }), "file_rconnection::readsome: Error reading from file!");
}

TEST_F(FileRconnection, NameCutsBeforeTheLastDotOfTheWholePath)
{
    // The last dot here lies in the folder name, so the cut takes the rest of the path with it. A
    // path without a dot stays whole, and one whose only dot comes first gives an empty name.
    EXPECT_EQ(tessel::file_stream_name("C:\\v1.2\\scan"), "C:\\v1");
    EXPECT_EQ(tessel::file_stream_name("dir/scan.part.kxt"), "dir/scan.part");
    EXPECT_EQ(tessel::file_stream_name("scan"), "scan");
    EXPECT_EQ(tessel::file_stream_name(".hidden"), "");
    std::filesystem::create_directory("v1.2");
    write_file("v1.2/scan", "x");
    EXPECT_EQ(file_rconnection("file:v1.2/scan").name, "v1");
}

TEST_F(FileRconnection, EmptyFileEndsAtOnce)
{
    write_file("empty.kxt", "");
    file_rconnection file("file:empty.kxt");
    char buffer[8];
    EXPECT_EQ(file.readsome(buffer, 8), 0u);
    EXPECT_TRUE(file.eof);
    EXPECT_EQ(message_of([&] { file.readsome(buffer, 8); }), "file_rconnection::readsome: Error reading from file!");
}

TEST_F(FileRconnection, ReadOfZeroBytesLeavesEofClearWhileBytesRemain)
{
    write_file("a.kxt", "abc");
    file_rconnection file("file:a.kxt");
    char buffer[4];
    // Zero is also what the end of input returns, so eof is what tells the two apart. The file
    // must stay open for the read that follows.
    EXPECT_EQ(file.readsome(buffer, 0), 0u);
    EXPECT_FALSE(file.eof);
    EXPECT_EQ(file.readsome(buffer, 4), 3u);
}

TEST_F(FileRconnection, ReadJoinsUntilTheEndAndThenFails)
{
    write_file("six.kxt", "abcdef");
    file_rconnection file("file:six.kxt");
    char buffer[10];
    // Unlike readsome, read keeps going until it has all 10 bytes or the input ends; gcount then
    // holds the 6 that came. A further read throws, with a message of its own.
    EXPECT_FALSE(file.read(buffer, 10));
    EXPECT_EQ(file.gcount, 6u);
    EXPECT_TRUE(file.eof);
    EXPECT_EQ(message_of([&] { file.read(buffer, 1); }), "basic_rconnection: attempt to read beyond end of input!");
}

TEST_F(FileRconnection, ReadsMoreThanItsBufferHoldsUnchanged)
{
    // Two full buffers and a part, so the buffer cannot take the file in one fill.
    std::string bytes(file_rconnection::read_buffer_size * 2 + 1234, '\0');
    // The i / 251 term keeps the pattern from repeating every 256 bytes: index 0 gives 0, index
    // 256 gives 1793, which is 1 as a byte. A block repeated or misplaced by 256 bytes therefore
    // shows.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    write_file("big.kxt", bytes);
    file_rconnection file("file:big.kxt");
    std::string got(bytes.size() + 10, '\0');
    std::size_t total = 0;
    // Odd request sizes cross the file buffer's refills; large requests alternate
    // with small ones, so that reads straight into the caller's bytes follow bytes
    // held in the buffer.
    for (int i = 0;; ++i) {
        // The requests run 100003, 5, 100003, 100003, 5 and so on. A short count is no reason to
        // stop; only 0 is.
        const std::uint32_t k = file.readsome(got.data() + total, i % 3 == 1 ? 5 : 100003);
        if (k == 0) break;
        total += k;
    }
    got.resize(total);
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(file.position, bytes.size());
}

TEST_F(FileRconnection, FailuresSayWhatWentWrong)
{
    EXPECT_EQ(message_of([] { file_rconnection("file:missing.kxt"); }), "Could not open \"missing.kxt\" for reading!");
    EXPECT_EQ(message_of([] { file_rconnection("kelm:x"); }), "Expected \"file:\" scheme, got \"kelm:\".");
    // Without a colon the scheme is empty. The class itself insists on "file:"; plain paths are
    // accepted by create_rconnection.
    EXPECT_EQ(message_of([] { file_rconnection("plain.kxt"); }), "Expected \"file:\" scheme, got \":\".");
    // A folder is not a stream file.
    std::filesystem::create_directory("folder");
    // Some systems let a folder be opened and fail only on reading, so this holds the constructor
    // to reporting it.
    EXPECT_EQ(message_of([] { file_rconnection("file:folder"); }), "Could not open \"folder\" for reading!");
}

TEST_F(FileRconnection, PathIsOpenedAsGivenNeverInterpreted)
{
    // Characters that a shell would act on are just part of the name.
    write_file("a;b $(x) `y`.kxt", "z");
    file_rconnection file("file:a;b $(x) `y`.kxt");
    char c;
    EXPECT_EQ(file.readsome(&c, 1), 1u);
    EXPECT_EQ(c, 'z');
}

TEST_F(FileRconnection, CancelFromAnotherThreadFailsTheNextReadsome)
{
    write_file("c.kxt", "0123456789");
    for (const bool hard : {false, true}) {
        file_rconnection file("file:c.kxt");
        char buffer[4];
        EXPECT_EQ(file.readsome(buffer, 4), 4u);
        // Joining before the next read makes the order certain: the cancel has happened by then,
        // whichever thread runs faster.
        std::thread other([&] { hard ? file.abort() : file.cancel(); });
        other.join();
        // The second round shows that the cancel lasts and is not used up by the first failure.
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(message_of([&] { file.readsome(buffer, 4); }), "file_rconnection::readsome: Operation canceled!");
        EXPECT_FALSE(file.eof);
        EXPECT_EQ(file.position, 4u);
    }
}

using CreateRconnection = in_temp_folder;

TEST_F(CreateRconnection, MakesFileConnectionsForFileUrisAndPlainPaths)
{
    write_file("scan.kxt", "file-uri");
#if !defined(_WIN32)
    // File names with ':' and '\\' exist only where the system allows them.
    write_file("C:\\data\\scan.kxt", "drive-letter");
    write_file("FILE:x", "upper-case-scheme");
    std::filesystem::create_directory("sub");
    write_file("sub/a:b.kxt", "slash-before-colon");
#endif

    // Files with different names hold different contents, so the content read tells which one was
    // opened. "FILE:x" stays a path because the scheme is matched by case.
    const struct {
        std::string uri, name, content;
    } cases[] = {
        {"file:scan.kxt", "scan", "file-uri"},
        {"scan.kxt", "scan", "file-uri"},
        {"C:\\data\\scan.kxt", "C:\\data\\scan", "drive-letter"},
        {"FILE:x", "FILE:x", "upper-case-scheme"},
        {"sub/a:b.kxt", "sub/a:b", "slash-before-colon"},
        {(dir_.path() / "scan.kxt").string(), (dir_.path() / "scan").string(), "file-uri"},
    };
    for (const auto& c : cases) {
        // Windows allows no ':' in a file name: the factory's choice shows in
        // the failure, which names the whole URI as the path.
        const std::string path = c.uri.rfind("file:", 0) == 0 ? c.uri.substr(5) : c.uri;
        if (tervox_test::read_file(path) != c.content) {
            EXPECT_EQ(message_of([&] { tessel::create_rconnection(c.uri, ""); }),
                      "Could not open \"" + path + "\" for reading!");
            continue;
        }
        // The second argument must make no difference to a file connection.
        const auto connection = tessel::create_rconnection(c.uri, "ignored:1");
        ASSERT_NE(dynamic_cast<file_rconnection*>(connection.get()), nullptr) << c.uri;
        EXPECT_EQ(connection->name, c.name) << c.uri;
        // The constructor has already opened the file, so open() must leave the first byte still
        // to be read.
        connection->open();
        std::string got(64, '\0');
        got.resize(connection->readsome(got.data(), 64));
        EXPECT_EQ(got, c.content) << c.uri;
        connection->close();
    }
}

TEST_F(CreateRconnection, PassesTheFileErrorOnUnchanged)
{
    // The factory must add nothing to the constructor's message, and must not take the drive
    // letter for a scheme.
    EXPECT_EQ(message_of([] { tessel::create_rconnection("C:\\nothing.kxt", ""); }),
              "Could not open \"C:\\nothing.kxt\" for reading!");
    EXPECT_EQ(message_of([] { tessel::create_rconnection("file:nothing.kxt", ""); }),
              "Could not open \"nothing.kxt\" for reading!");
}
