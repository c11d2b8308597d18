#include "base/utf8_path.h"

#include <gtest/gtest.h>

#include <string>

namespace tessel {
namespace {

constexpr std::size_t valid = std::string_view::npos;

TEST(Utf8Names, WhereTextStopsBeingUtf8)
{
    const struct {
        std::string_view text;
        std::size_t at;
    } cases[] = {
        {"", valid},
        {"scan.qvs", valid},
        {"\xE6\xB8\xAC\xE5\xAE\x9A-sc\xC3\xA4n.qvs", valid}, // 測定-scän.qvs
        {"\xED\x9F\xBF \xEE\x80\x80", valid}, // U+D7FF and U+E000, either side of the surrogates
        {"\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF", valid}, // U+10000 and U+10FFFF
        {"\xE9t\xE9", 0}, // Latin-1
        {"ab\x80", 2}, // a continuation byte alone
        {"ab\xC3", 2}, // cut at the end
        {"ab\xE6\xB8z", 2}, // cut before another character
        {"\xC1\xBF", 0}, // overlong two bytes
        {"x\xE0\x9F\xBF", 1}, // overlong three bytes
        {"xy\xF0\x8F\xBF\xBF", 2}, // overlong four bytes
        {"\xED\xA0\x80", 0}, // a surrogate
        {"\xF4\x90\x80\x80", 0}, // above U+10FFFF
        {"\xF5\x80\x80\x80", 0}, // a lead byte that no character has
        {"\xC3\xA4\xFF", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(invalid_utf8_at(c.text), c.at) << printable_name(c.text);
}

TEST(Utf8Names, MessagesShowTheBrokenBytesAndKeepTheCharacters)
{
    EXPECT_EQ(printable_name("sc\xC3\xA4n-\xE9t\xE9-\xE6\xB8.qvs"), "sc\xC3\xA4n-\\xE9t\\xE9-\\xE6\\xB8.qvs");
#if defined(_WIN32)
    EXPECT_EQ(name_refusal("ok-\xC3\xA4"), "");
    EXPECT_EQ(name_refusal("no-\xE9"), ": the name is not UTF-8 text (byte 3)");
    EXPECT_THROW(utf8_path("no-\xE9"), not_utf8_name);
    EXPECT_EQ(utf8_path("sc\xC3\xA4n").native(), L"sc\u00E4n");
    EXPECT_EQ(utf8_text(utf8_path("\xE6\xB8\xAC\xE5\xAE\x9A")), "\xE6\xB8\xAC\xE5\xAE\x9A");
#else
    // Any bytes are a name here.
    EXPECT_EQ(name_refusal("no-\xE9"), "");
    EXPECT_EQ(utf8_path("no-\xE9").native(), "no-\xE9");
#endif
}

} // namespace
} // namespace tessel
