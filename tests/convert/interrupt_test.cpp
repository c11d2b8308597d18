// An interrupted conversion leaves no partial file behind: the tool, blocked on a
// stream that a pipe feeds slowly, gets SIGINT or SIGTERM while its output and its
// side outputs exist under their temporary names.

#include "simulated_scans.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace convert_test;

namespace {

pid_t start_convert(const std::vector<std::string>& arguments)
{
    const std::string tool = std::string(TERVOX_TOOLS_DIR) + "/tervox-convert";
    std::vector<char*> argv{const_cast<char*>(tool.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

bool has_partial_files(const std::filesystem::path& dir, std::size_t expected)
{
    std::size_t partial = 0;
    for (const std::string& name : tervox_test::file_names_in(dir))
        partial += name.find(".partial-") != std::string::npos;
    return partial == expected;
}

} // namespace

TEST(ConvertInterrupt, ASignalRemovesThePartialFiles)
{
    tervox_sim::scanner_config c = enclosed_scan();
    c.waveforms = true;
    const std::string stream = tervox_sim::simulate_to_string(c);
    // The output, the waveform file and its index; LAZ and COPC also keep their records beside
    // their output.
    const std::pair<int, std::pair<const char*, std::size_t>> cases[] = {
        {SIGINT, {"out.ply", 3}}, {SIGTERM, {"out.ply", 3}}, {SIGINT, {"out.laz", 4}}, {SIGTERM, {"out.copc.laz", 4}}};
    for (const auto& [signal, output] : cases) {
        const auto& [name, partial_files] = output;
        SCOPED_TRACE(testing::Message() << signal << " " << name);
        tervox_test::temp_dir dir;
        const std::string fifo = dir.file("stream.qvs");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const pid_t pid = start_convert({"--quiet", "--wave", dir.file("w.wfm"), fifo, dir.file(name)});
        ASSERT_GT(pid, 0);
        const int feed = ::open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(feed, 0);
        // Half the stream, and the pipe kept open: the tool waits for the rest.
        ASSERT_EQ(::write(feed, stream.data(), stream.size() / 2), static_cast<ssize_t>(stream.size() / 2));
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!has_partial_files(dir.path(), partial_files) && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(has_partial_files(dir.path(), partial_files));
        ::kill(pid, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ::close(feed);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_EQ(tervox_test::file_names_in(dir.path()), std::vector<std::string>{"stream.qvs"});
    }
}

#endif
