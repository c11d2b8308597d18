// The library's messages as the tools show them: without the prefix of build, source
// file and line that each of the library's failures carries.

#include "tool_messages.h"

#include <gtest/gtest.h>

#include <string>

TEST(ToolMessages, ThePrefixOfEachLibraryFailureIsLeftOut)
{
    const std::string prefix = "orvalis : 520M : x86_windows_vc90 : decoder_qvsmarker.cpp : 380 : ";
    struct message_case {
        std::string message;
        std::string plain;
    };
    const message_case cases[] = {
        {prefix + "decoder_qvsmarker::get: bad preamble", "decoder_qvsmarker::get: bad preamble"},
        {"scan.qvs: " + prefix + "unexpected end of input at 12", "scan.qvs: unexpected end of input at 12"},
        {prefix + "a; " + prefix + "b", "a; b"},
        // Not the prefix: fields missing, or no line number.
        {"orvalis : 520M : x86 : cut", "orvalis : 520M : x86 : cut"},
        {"orvalis : 520M : x86 : f.cpp : line : text", "orvalis : 520M : x86 : f.cpp : line : text"},
        {"Could not open \"a.qvs\"", "Could not open \"a.qvs\""},
        {"", ""},
    };
    for (const message_case& c : cases) {
        EXPECT_EQ(tervox_tools::plain_library_message(c.message), c.plain) << c.message;
        EXPECT_EQ(tervox_tools::library_message(c.message, true), c.message);
    }
}
