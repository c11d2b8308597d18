// Outputs that are not plain new files: a symbolic link is written through, and a
// pipe is written directly (a rename onto it would replace it by a file).

#include "convert_process.h"
#include "simulated_scans.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace convert_test;

namespace {

class ConvertOutputPlaces : public ::testing::Test {
protected:
    void SetUp() override
    {
        write_scan(enclosed_scan(), dir_.file("scan.qvs"));
        const auto r = run_convert({"--quiet", dir_.file("scan.qvs"), dir_.file("expected.xyz")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        expected_ = tervox_test::read_file(dir_.file("expected.xyz"));
    }
    tervox_test::temp_dir dir_;
    std::string expected_;
};

} // namespace

TEST_F(ConvertOutputPlaces, ASymbolicLinkIsWrittenThrough)
{
    namespace fs = std::filesystem;
    fs::create_directory(dir_.path() / "real");
    tervox_test::write_file(dir_.file("real/points.xyz"), "older points\n");
    std::error_code no_symbolic_link;
    fs::create_symlink(dir_.path() / "real" / "points.xyz", dir_.path() / "link.xyz", no_symbolic_link);
    // Windows gives the right to make symbolic links to few users, and wine none.
    if (no_symbolic_link) GTEST_SKIP() << "cannot make a symbolic link here: " << no_symbolic_link.message();
    const auto r = run_convert({"--quiet", dir_.file("scan.qvs"), dir_.file("link.xyz")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir_.path() / "link.xyz"));
    EXPECT_EQ(tervox_test::read_file(dir_.file("real/points.xyz")), expected_);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / "real"), fs::directory_iterator{}), 1);
}

#if !defined(_WIN32)

namespace {

// Reads a named pipe to its end on a thread while the tool writes it.
class pipe_reader {
public:
    explicit pipe_reader(std::string path) : path_(std::move(path)), thread_([this] { read_all(); }) {}
    // Lets a reader that still waits for a writer go (the tool failed before opening).
    std::string finish()
    {
        const int release = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
        if (release >= 0) ::close(release);
        thread_.join();
        return text_;
    }

private:
    void read_all()
    {
        const int fd = ::open(path_.c_str(), O_RDONLY);
        if (fd < 0) return;
        char block[65536];
        for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) text_.append(block, static_cast<std::size_t>(n));
        ::close(fd);
    }

    std::string path_;
    std::string text_;
    std::thread thread_;
};

} // namespace

TEST_F(ConvertOutputPlaces, APipeIsWrittenDirectlyAndKeptAPipe)
{
    const std::string fifo = dir_.file("points.xyz");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    pipe_reader reader(fifo);
    const auto r = run_convert({"--quiet", dir_.file("scan.qvs"), fifo});
    const std::string got = reader.finish();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(got, expected_);
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));

    // PLY writes its vertex count into the header at the end, LAZ the place of its chunk
    // table, which a pipe cannot take.
    const std::pair<const char*, const char*> going_back[] = {{"ply", "PLY output goes back to its header at the end"},
                                                              {"laz", "LAZ output goes back to its start at the end"}};
    for (const auto& [format, message] : going_back) {
        pipe_reader format_reader(fifo);
        const auto refused = run_convert({"--quiet", "--format", format, dir_.file("scan.qvs"), fifo});
        format_reader.finish();
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_NE(refused.err.find(message), std::string::npos) << refused.err;
        EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    }
}

#endif
