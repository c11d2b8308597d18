// File names are UTF-8 text on every system: a name of characters that no one
// code page holds opens, and side files take such names; on Windows a name that
// is not UTF-8 is refused with the byte where it breaks.
#include "capi_helpers.h"

#include "simulator/scanner_simulator.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace capi_test;
using tervox_test::temp_dir;

namespace {

std::string small_scan()
{
    tervox_sim::scanner_config c;
    c.seed = 3;
    c.frames = 1;
    c.lines_per_frame = 8;
    c.shots_per_line = 100;
    c.waveforms = true;
    tervox_sim::scanner_simulator sim(c);
    std::string bytes;
    tervox_sim::string_sink sink(bytes);
    sim.run(sink);
    return bytes;
}

bool has_name(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(UnicodeNames, AStreamOfAnyNameOpensAndItsSideFilesTakeSuchNames)
{
    const temp_dir dir;
    const std::string bytes = small_scan();
    tervox_test::write_file(dir.file("scan.qvs"), bytes);
    const std::string stream = dir.file("測定-scän.qvs");
    tervox_test::write_file(stream, bytes);
    const std::string packets = dir.file("パケット-é.txt");
    const std::string waves = dir.file("波形-Ø.wfm");

    point3dstream_handle plain = nullptr;
    ASSERT_EQ(tervox_point3dstream_open(dir.file("scan.qvs").c_str(), 0, &plain), 0) << last_error();
    const std::vector<point> expected = concatenated(read_all(plain, 1000));
    tervox_point3dstream_close(plain);
    ASSERT_FALSE(expected.empty());

    for (const std::string& uri : {stream, "file:" + stream}) {
        SCOPED_TRACE(uri);
        point3dstream_handle h = nullptr;
        ASSERT_EQ(tervox_point3dstream_open(uri.c_str(), 0, &h), 0) << last_error();
        ASSERT_EQ(tervox_point3dstream_add_demultiplexer(h, packets.c_str(), nullptr, "status"), 0) << last_error();
        ASSERT_EQ(tervox_point3dstream_add_wave(h, waves.c_str(), 1), 0) << last_error();
        const std::vector<point> points = concatenated(read_all(h, 1000));
        EXPECT_EQ(tervox_point3dstream_close(h), 0) << last_error();
        ASSERT_EQ(points.size(), expected.size());
        EXPECT_TRUE(std::equal(points.begin(), points.end(), expected.begin(), same_point));
    }
    // The names in the folder are the characters given, not a code page's guess at them.
    const std::vector<std::string> names = tervox_test::file_names_in(dir.path());
    for (const char* name : {"測定-scän.qvs", "パケット-é.txt", "波形-Ø.wfm", "波形-Ø.wfm.idx"})
        EXPECT_TRUE(has_name(names, name)) << name;
    EXPECT_FALSE(tervox_test::read_file(packets).empty());
    EXPECT_FALSE(tervox_test::read_file(waves).empty());
}

// Text that is not UTF-8, and the byte of the name where it breaks.
struct broken_name {
    const char* name;
    std::size_t at;
    const char* shown;
};

const broken_name broken_names[] = {
    {"\xE9t\xE9.qvs", 0, "\\xE9t\\xE9.qvs"}, // Latin-1
    {"scan-\xE6\xB8.qvs", 5, "scan-\\xE6\\xB8.qvs"}, // a character cut short
    {"\xC0\xAF.qvs", 0, "\\xC0\\xAF.qvs"}, // an overlong '/'
    {"\xED\xA0\x80.qvs", 0, "\\xED\\xA0\\x80.qvs"}, // a surrogate
    {"\xF4\x90\x80\x80.qvs", 0, "\\xF4\\x90\\x80\\x80.qvs"}, // above U+10FFFF
};

TEST(UnicodeNames, ANameThatIsNotUtf8)
{
    const temp_dir dir;
    const std::string folder = dir.file("");
#if defined(_WIN32)
    const std::string scan = dir.file("scan.qvs");
    tervox_test::write_file(scan, small_scan());
#endif
    for (const broken_name& broken : broken_names) {
        const std::string path = folder + broken.name;
        SCOPED_TRACE(broken.shown);
        point3dstream_handle h = nullptr;
#if defined(_WIN32)
        // No wide name can be made of it: refused, saying where it breaks.
        const std::string refusal = "\"" + folder + broken.shown + "\" for %s: the name is not UTF-8 text (byte " +
                                    std::to_string(folder.size() + broken.at) + ")";
        const auto refused = [&](const char* how) {
            std::string text = refusal;
            return "Could not open " + text.replace(text.find("%s"), 2, how);
        };
        EXPECT_EQ(tervox_point3dstream_open(path.c_str(), 0, &h), -1);
        EXPECT_EQ(last_error(), refused("reading"));
        ASSERT_EQ(tervox_point3dstream_open(scan.c_str(), 0, &h), 0) << last_error();
        EXPECT_EQ(tervox_point3dstream_add_demultiplexer(h, path.c_str(), nullptr, "status"), -1);
        EXPECT_EQ(last_error(), refused("writing"));
        EXPECT_EQ(tervox_point3dstream_add_wave(h, path.c_str(), 0), -1);
        EXPECT_EQ(last_error(), refused("writing"));
        tervox_point3dstream_close(h);
#else
        // The file system takes any bytes: the name goes to it as it is.
        tervox_test::write_file(path, small_scan());
        ASSERT_EQ(tervox_point3dstream_open(path.c_str(), 0, &h), 0) << last_error();
        EXPECT_FALSE(concatenated(read_all(h, 1000)).empty());
        tervox_point3dstream_close(h);
#endif
    }
}

} // namespace
