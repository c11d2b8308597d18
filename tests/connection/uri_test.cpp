/*
 * Checks split_uri and uri_scheme against literal URIs. The table test runs split_uri over whole
 * URIs and compares all five parts with the expected strings, so a character that slips from one
 * part into its neighbour shows up in both. The second test asks uri_scheme alone, where an empty
 * string stands for no scheme.
 */
#include "connection/uri.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tessel::split_uri;

namespace {

// The table fills the fields by position, so their order must stay that of the rows: the URI, then
// its parts from left to right.
struct uri_case {
    std::string uri;
    std::string scheme, authority, path, query, fragment;
};

} // namespace

TEST(SplitUri, CutsEachUriIntoItsFiveParts)
{
    const std::vector<uri_case> cases = {
        {"kelm://:20002/current?format=kxt#top", "kelm", ":20002", "/current", "format=kxt", "top"},
        // "//" is looked for anywhere after the scheme; "/x" belongs to no part.
        {"kelm:/x//y", "kelm", "y", "", "", ""},
        {"kelm:a//b/c", "kelm", "b", "/c", "", ""},
        {"kelm://host/current?", "kelm", "host", "/current", "", ""},
        {"kelm:", "kelm", "", "", "", ""},
        {"kelm://", "kelm", "", "", "", ""},
        {"kelm://host#", "kelm", "host", "", "", ""},
        {"kelm://host?#f", "kelm", "host", "", "", "f"},
        {"kelm:current", "kelm", "", "current", "", ""},
        {"kelm://127.0.0.1:20001/current?format=qvs;encoding=plain", "kelm", "127.0.0.1:20001", "/current",
         "format=qvs;encoding=plain", ""},
        {"dovy://0.0.0.0:20001?sender=127.0.0.2", "dovy", "0.0.0.0:20001", "", "sender=127.0.0.2", ""},
        {"dovy:", "dovy", "", "", "", ""},
        // A drive letter is a one-letter scheme.
        {"C:\\data\\scan.kxt", "C", "", "\\data\\scan.kxt", "", ""},
        {"file:scan.kxt", "file", "", "scan.kxt", "", ""},
        {"file:///tmp/scan.kxt", "file", "", "/tmp/scan.kxt", "", ""},
        // A '/' before the first ':' means no scheme.
        {"data/a:b.kxt", "", "", "data/a:b.kxt", "", ""},
        {"a?b#c", "", "", "a", "b", "c"},
        {"#only", "", "", "", "", "only"},
        {"?q", "", "", "", "q", ""},
        // A '?' after the '#' is still taken for the query.
        {"x#f?q", "", "", "x", "q", ""},
        {"", "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        const auto parts = split_uri(c.uri);
        EXPECT_EQ(parts.scheme, c.scheme) << c.uri;
        EXPECT_EQ(parts.authority, c.authority) << c.uri;
        EXPECT_EQ(parts.path, c.path) << c.uri;
        EXPECT_EQ(parts.query, c.query) << c.uri;
        EXPECT_EQ(parts.fragment, c.fragment) << c.uri;
    }
}

TEST(UriScheme, IsTheTextBeforeAColonThatPrecedesEverySeparator)
{
    EXPECT_EQ(tessel::uri_scheme("kelm://h"), "kelm");
    EXPECT_EQ(tessel::uri_scheme("C:\\x"), "C");
    // The '/' at index 1 comes before the ':' at index 3, so there is no scheme.
    EXPECT_EQ(tessel::uri_scheme("a/b:c"), "");
    EXPECT_EQ(tessel::uri_scheme("plain"), "");
    EXPECT_EQ(tessel::uri_scheme(":x"), "");
}
