/*
 * Checks the texts that exceptions carry: the build prefix with file and line for
 * tessel_exception, the bare message for cancelled, and the file name without its folders.
 */
#include "base/cancelled.h"
#include "base/tessel_exception.h"

#include <gtest/gtest.h>

#include <string>

using namespace tessel;

TEST(TesselException, ComposesBuildPrefixFileLineAndMessage)
{
    const tessel_exception e("Bad preamble.", "decoder_kxtmarker.cpp", 123);
    EXPECT_STREQ(e.what(), "orvalis : 520M : x86_windows_vc90 : decoder_kxtmarker.cpp : 123 : Bad preamble.");
}

TEST(TesselException, ThrowMacroNamesTheSourceFileWithoutFolders)
{
    try {
        TESSEL_THROW("boom");
        FAIL();
    } catch (const tessel_exception& e) {
        // The line number between prefix and message is not compared, so moving this test does not
        // break it. rfind from position 0 matches only at the start.
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("orvalis : 520M : x86_windows_vc90 : tessel_exception_test.cpp : ", 0), 0u) << text;
        EXPECT_EQ(text.substr(text.size() - 7), " : boom");
    }
}

TEST(Cancelled, IsARuntimeErrorWithoutBuildPrefix)
{
    const cancelled e;
    // Read through the base, as a handler for std::runtime_error would see it.
    const std::runtime_error& base = e;
    EXPECT_STREQ(base.what(), "Operation canceled");
}

TEST(SourceFileName, CutsFoldersOfBothKinds)
{
    EXPECT_EQ(source_file_name("/a/b/c.cpp"), "c.cpp");
    EXPECT_EQ(source_file_name("C:\\x\\y.cpp"), "y.cpp");
    EXPECT_EQ(source_file_name("plain.cpp"), "plain.cpp");
}
