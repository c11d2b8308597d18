/*
 * Checks how failures cross the library's C interface: guarded runs a callable, turns an exception
 * into -1 plus a stored message, and returns 0 otherwise, while cancel_guarded returns -1 in every
 * case and stores nothing. The tests read the message back through tervox_get_last_error. One
 * store serves the whole process and a successful call does not clear it, so each test that
 * expects a message first stores its own. The last test stands apart and pins the version numbers
 * and texts.
 */
#include "interface/frame.h"
#include "interface/last_error.h"
#include "interface/tervox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace tessel;

namespace {

std::string last_error_text()
{
    // The reported length is that of the whole message, not of the copied part, so it is capped at
    // the 511 characters that fit before the terminator. A message of 600 characters would come
    // back as its first 511.
    char buffer[512];
    std::uint32_t length = 0;
    EXPECT_EQ(tervox_get_last_error(buffer, sizeof buffer, &length), 0);
    return std::string(buffer, std::min<std::size_t>(length, sizeof buffer - 1));
}

} // namespace

// Must run before anything in this process fails.
TEST(LastError, IsEmptyBeforeAnyFailure)
{
    char buffer[8];
    // The buffer and the length start with values that differ from the expected ones, so the zeros
    // below can only come from the call.
    std::memset(buffer, 'x', sizeof buffer);
    std::uint32_t length = 99;
    EXPECT_EQ(tervox_get_last_error(buffer, sizeof buffer, &length), 0);
    EXPECT_EQ(length, 0u);
    for (char c : buffer) EXPECT_EQ(c, '\0');
}

TEST(Frame, StoresTheMessageOfAStandardExceptionAndReturnsMinusOne)
{
    EXPECT_EQ(guarded([] { throw std::runtime_error("first failure"); }), -1);
    EXPECT_EQ(last_error_text(), "first failure");
}

TEST(Frame, ReportsAForeignExceptionAsUnknown)
{
    EXPECT_EQ(guarded([] { throw 42; }), -1);
    EXPECT_EQ(last_error_text(), "Unknown exception.");
}

TEST(Frame, SuccessReturnsZeroAndKeepsTheLastFailure)
{
    EXPECT_EQ(guarded([] { throw std::runtime_error("kept"); }), -1);
    EXPECT_EQ(guarded([] {}), 0);
    EXPECT_EQ(last_error_text(), "kept");
}

TEST(Frame, CancelReturnsMinusOneAlwaysAndLeavesTheStore)
{
    last_error::store("before cancel");
    EXPECT_EQ(cancel_guarded([] {}), -1);
    EXPECT_EQ(cancel_guarded([] { throw std::runtime_error("swallowed"); }), -1);
    EXPECT_EQ(cancel_guarded([] { throw 1; }), -1);
    EXPECT_EQ(last_error_text(), "before cancel");
}

TEST(LastError, BufferCases)
{
    // At most size - 1 characters are copied and the rest of the buffer is zeroed, while the
    // length stays 6 for every size. With size 0 nothing is written at all.
    last_error::store("abcdef"); // 6 characters
    struct buffer_case {
        std::uint32_t size;
        std::string expected; // the buffer's bytes
    };
    const std::vector<buffer_case> cases = {
        {0, ""},
        {1, std::string(1, '\0')},
        {6, std::string("abcde") + '\0'}, // exactly the length: last character cut
        {7, std::string("abcdef") + '\0'},
        {10, std::string("abcdef") + std::string(4, '\0')}, // the rest zeroed
    };
    for (const auto& c : cases) {
        // The spare bytes keep their 'x' unless the call writes too far, and they give data() a
        // real address even for size 0.
        std::vector<char> buffer(c.size + 2, 'x');
        std::uint32_t length = 0;
        ASSERT_EQ(tervox_get_last_error(buffer.data(), c.size, &length), 0);
        EXPECT_EQ(length, 6u) << "size " << c.size;
        EXPECT_EQ(std::string(buffer.data(), c.size), c.expected) << "size " << c.size;
        EXPECT_EQ(buffer[c.size], 'x') << "wrote past the buffer of size " << c.size;
    }
    EXPECT_EQ(last_error_text(), "abcdef"); // reading does not change the store
}

TEST(LastError, NullPointersFailTheCallAndKeepTheMessage)
{
    last_error::store("kept");
    char buffer[8];
    std::uint32_t length = 0;
    EXPECT_EQ(tervox_get_last_error(buffer, sizeof buffer, nullptr), -1);
    EXPECT_EQ(tervox_get_last_error(nullptr, 8, &length), -1);
    EXPECT_EQ(tervox_get_last_error(nullptr, 0, &length), 0) << "a size of 0 needs no buffer";
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(last_error_text(), "kept");
}

TEST(LastError, LastWriterWinsUnderConcurrentFailures)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 2000; ++i)
                guarded([t] { throw std::runtime_error("failure of thread " + std::to_string(t)); });
        });
    for (auto& th : threads) th.join();
    // This thread stored none of these messages, so reading one shows that the store is not kept
    // per thread. Thread numbers 0 to 7 have one digit, which gives all messages the same size; a
    // mix of two writes could break the prefix or the size.
    const std::string text = last_error_text();
    EXPECT_EQ(text.rfind("failure of thread ", 0), 0u) << text;
    EXPECT_EQ(text.size(), std::string("failure of thread 0").size());
}

TEST(LibraryInfo, VersionAndBuildTexts)
{
    std::uint16_t major = 0, minor = 0, build = 0;
    EXPECT_EQ(tervox_get_library_version(&major, &minor, &build), 0);
    EXPECT_EQ(major, 6);
    EXPECT_EQ(minor, 1);
    EXPECT_EQ(build, 510);
    const char* version = nullptr;
    const char* tag = nullptr;
    EXPECT_EQ(tervox_get_library_info(&version, &tag), 0);
    EXPECT_STREQ(version, "520M");
    EXPECT_STREQ(tag, "x86_windows_vc90");
}
