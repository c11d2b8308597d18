/*
 * Checks the text layer under the kelm protocol: parse_line splits a line into a word and a map of
 * parameters, format_line writes such a line, and split_authority cuts an address into host and
 * service. Tables pair inputs with expected results. Writing and parsing are also run against each
 * other, so a formatted line has to give back the same map.
 */
#include "connection/authority.h"
#include "connection/kelm_line.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using tessel::parameter_map;

TEST(KelmLine, ParsesWordAndParameters)
{
    // The word is upper-cased and keys are lower-cased; values keep their case and inner blanks
    // but lose the outer ones. The first = divides key from value, so k=a=b gives a=b. A part
    // without = is a key with an empty value, empty parts are dropped, and of x=1;x=2 the last one
    // stays.
    const struct {
        std::string line, word;
        parameter_map parameters;
    } cases[] = {
        {"CURRENT encoding=chunked; id=scan\n", "CURRENT", {{"encoding", "chunked"}, {"id", "scan"}}},
        {"current\r\n", "CURRENT", {}},
        {"7; acknowledge-token=abc\r\n", "7;", {{"acknowledge-token", "abc"}}},
        {"file  Encoding = plain ;ID=  a b  ;flag;;x=1;x=2",
         "FILE",
         {{"encoding", "plain"}, {"id", "a b"}, {"flag", ""}, {"x", "2"}}},
        {"W a=1&b=2", "W", {{"a", "1&b=2"}}},
        {"W k=a=b", "W", {{"k", "a=b"}}},
        {"W =v", "W", {{"", "v"}}},
        {"W k=v\rrest=1", "W", {{"k", "v"}, {"rest", "1"}}},
        {"ERROR error-text=Stream not available\n", "ERROR", {{"error-text", "Stream not available"}}},
        // The word ends at the first blank, tab, line feed or carriage return.
        {"\tTAB\tk=v", "", {{"tab\tk", "v"}}},
        {"word", "WORD", {}},
        {"", "", {}},
    };
    for (const auto& c : cases) {
        // The entry put in beforehand must survive: parse_line adds to the map and doesn't clear
        // it.
        parameter_map parameters{{"kept", "from before"}};
        EXPECT_EQ(tessel::parse_line(c.line, parameters), c.word) << c.line;
        parameter_map expected = c.parameters;
        expected.emplace("kept", "from before");
        EXPECT_EQ(parameters, expected) << c.line;
    }
}

TEST(KelmLine, FormatsKeysInOrder)
{
    EXPECT_EQ(tessel::format_line("CURRENT", {{"format", "kxt"}, {"encoding", "chunked"}}),
              "CURRENT encoding=chunked; format=kxt");
    EXPECT_EQ(tessel::format_line("ACKNOWLEDGE", {{"acknowledge-token", "a1"}}), "ACKNOWLEDGE acknowledge-token=a1");
    EXPECT_EQ(tessel::format_line("W", {}), "W");
    // An empty value is written as the bare key, which parses back to an empty value.
    EXPECT_EQ(tessel::format_line("W", {{"k", "v"}, {"flag", ""}}), "W flag; k=v");
}

TEST(KelmLine, FormattedLinesParseBack)
{
    const parameter_map parameters{
        {"continuation-offset", "12"}, {"continuation-token", "t"}, {"id", "scan 1"}, {"x", ""}};
    parameter_map parsed;
    EXPECT_EQ(tessel::parse_line(tessel::format_line("FILE", parameters) + "\n", parsed), "FILE");
    EXPECT_EQ(parsed, parameters);
    EXPECT_EQ(tessel::parse_parameters("sender=127.0.0.2;x"), (parameter_map{{"sender", "127.0.0.2"}, {"x", ""}}));
}

TEST(SplitAuthority, CutsAtTheFirstColon)
{
    const tessel::host_service defaults{"127.0.0.1", "20001"};
    // A part that is missing comes from defaults. Brackets keep the colons of an IPv6 address from
    // being taken for the cut, and are not part of the host.
    const struct {
        std::string authority, host, service;
    } cases[] = {
        {"", "127.0.0.1", "20001"}, {"scanner", "scanner", "20001"}, {"10.0.0.1:20002", "10.0.0.1", "20002"},
        {"h:a:b", "h", "a:b"},      {"[::1]:30000", "::1", "30000"}, {"[fe80::1]", "fe80::1", "20001"},
    };
    for (const auto& c : cases) {
        const auto got = tessel::split_authority(c.authority, defaults);
        EXPECT_EQ(got.host, c.host) << c.authority;
        EXPECT_EQ(got.service, c.service) << c.authority;
    }
    // A part that is there but empty is an error and gets no default; so is text other than a
    // colon after the closing bracket.
    for (const std::string bad : {":20002", "host:", ":", "[::1]x", "[]:1"}) {
        try {
            tessel::split_authority(bad, defaults);
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Invalid address/service syntax.") << bad;
        }
    }
    // A service that begins with a digit is a port: a number up to 65535, not wrapped.
    EXPECT_EQ(tessel::split_authority("h:65535", defaults).service, "65535");
    EXPECT_EQ(tessel::split_authority("h:http", defaults).service, "http");
    // Wrapped to 16 bits, 65536 would become 0 and look valid. 80x begins as a number, so it isn't
    // accepted as a service name.
    for (const std::string bad : {"h:65536", "h:99999", "[::1]:123456789012", "h:80x"}) {
        try {
            tessel::split_authority(bad, defaults);
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("a port is a number from 0 to 65535"), std::string::npos) << e.what();
        }
    }
}
