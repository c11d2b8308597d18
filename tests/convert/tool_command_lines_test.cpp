// The command lines that the converter, the simulator, the waveform reader and the
// stream inspector share:
// -h and --help, --version, and a usage error of one line with a hint.

#include "convert_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace convert_test;

namespace {

const char* const tools[] = {"tervox-convert", "tervox-sim", "tervox-wfm", "tervox-info"};

} // namespace

TEST(ToolCommandLines, HelpAndVersionArePrintedAndNoFileIsMadeOfThem)
{
    for (const std::string tool : tools) {
        SCOPED_TRACE(tool);
        for (const char* help : {"-h", "--help"}) {
            const auto r = tervox_test::run_tool(tool, {help});
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.out.rfind("usage: " + tool + " [options] ", 0), 0u) << r.out;
            EXPECT_EQ(r.err, "");
        }
        const auto v = tervox_test::run_tool(tool, {"--version"});
        EXPECT_EQ(v.exit_code, 0);
        EXPECT_EQ(v.err, "");
        // "TOOL MAJOR.MINOR.BUILD (library build VERSION TAG)", as the library reports them.
        EXPECT_EQ(v.out.rfind(tool + " ", 0), 0u) << v.out;
        EXPECT_NE(v.out.find(" (library build "), std::string::npos) << v.out;
        EXPECT_EQ(v.out.back(), '\n');
        EXPECT_FALSE(std::filesystem::exists("-h"));
    }
}

TEST(ToolCommandLines, AUsageErrorIsOneLineAndAHint)
{
    for (const std::string tool : tools) {
        SCOPED_TRACE(tool);
        for (const char* word : {"-x", "--frobnicate"}) {
            const auto r = tervox_test::run_tool(tool, {word, "a", "b"});
            EXPECT_EQ(r.exit_code, 2);
            EXPECT_EQ(r.err, tool + ": unknown option \"" + word + "\"\nTry '" + tool + " --help' for the options.\n");
            EXPECT_EQ(r.out, "");
        }
    }
}
