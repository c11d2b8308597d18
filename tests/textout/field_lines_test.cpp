// Lines of hand-built packets, each expected line written from the packet's layout.

#include "packet_lines.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <stdexcept>
#include <string>

using namespace textout_test;

namespace {

struct line_case {
    const char* what;
    std::vector<word> packet;
    const char* line;
};

class FieldLines : public ::testing::TestWithParam<line_case> {};

TEST_P(FieldLines, MatchTheLayout) { EXPECT_EQ(line_of(GetParam().packet), GetParam().line) << GetParam().what; }

const line_case cases[] = {
    {"a type without fields is the head alone", long_packet(15, 0), "frame_stop (15.0)\n"},
    {"two unsigned 32-bit fields", long_packet(13, 0, {7, 4000000000u}), "counter_sync (13.0), 7, 4000000000\n"},
    {"units_2 once, under its own name, floats in scientific notation",
     long_packet(2, 2, {f32_one, 360, 720, f32_quarter, f32_two_and_half, f32_minus_half}),
     "units_2 (2.2), 1.0000000e+00, 360, 720, 2.5000000e-01, 2.5000000e+00, -5.0000000e-01\n"},
    {"a float of 2.5e-07 (0x348637BD)", long_packet(62, 0, {0x348637BD, 0, f32_one}),
     "sbl_dg_parameters (62.0), 2.5000000e-07, 0.0000000e+00, 1.0000000e+00\n"},
    {"8-bit fields are numbers: 0x41 is 65, not 'A'", long_packet(10000, 0, {0x04030241, 0x00000605}),
     "hk_rtc (10000.0), 65, 2, 3, 4, 5, 6\n"},
    {"signed and unsigned bytes: 0xFE -2, 0x80 -128, then 127 and 255 unsigned", long_packet(10009, 0, {0xFF7F80FE}),
     "hk_extended_external (10009.0), -2, -128, 127, 255\n"},
    {"negative 32- and 16-bit fields; the same 16 bits unsigned give 65535",
     long_packet(42, 0, {0xFFFFFFFF, 0xFFFFFFFF, 0x80000005}), "echo (42.0), -1, 65535, -1, 5, -32768\n"},
    {"an array of three floats, a blank inside each bracket",
     long_packet(6, 0, {f32_one, f32_two, f32_three, f32_minus_half, f32_quarter, 0}),
     "inclination_device (6.0), [ 1.0000000e+00, 2.0000000e+00, 3.0000000e+00 ], "
     "[ -5.0000000e-01, 2.5000000e-01, 0.0000000e+00 ]\n"},
    // hk_pwr: three 16 s, six 16 u, 16 s at bit 144, 8 u at 160, three 8 u at 168.
    {"an array of unsigned bytes after mixed signed fields",
     long_packet(10003, 0, {0x0002FFFF, 0x00040003, 0x00060005, 0x00080007, 0xFFF60009, 0x0E0D0C0B}),
     "hk_pwr (10003.0), -1, 2, 3, 4, 5, 6, 7, 8, 9, -10, 11, [ 12, 13, 14 ]\n"},
    {"an empty sequence after a fixed field", long_packet(58, 0, {5}), "blob_uint32 (58.0), 5, []\n"},
    {"an empty sequence as the only field", long_packet(33, 0), "rel_refl_table (33.0), []\n"},
    {"one-field elements are {value}; bytes of blob_uint8 from the low byte up",
     long_packet(59, 0, {0xC0000003, 0x04FF0201}), "blob_uint8 (59.0), 3, 3, [{1}, {2}, {255}, {4}]\n"},
    {"elements of several fields, float pairs", long_packet(33, 0, {f32_one, f32_half, f32_two, f32_minus_half}),
     "rel_refl_table (33.0), [{1.0000000e+00, 5.0000000e-01}, {2.0000000e+00, -5.0000000e-01}]\n"},
    // Element bits 48..63 of word 1: systime_delta 3 (-1), line_delta 0b10000 (-16),
    // frame_delta 0b01111 (15), echo_count 9: 3 | 16 << 2 | 15 << 7 | 9 << 12 = 0x97C3.
    {"small signed fields inside a 16-bit element", long_packet(46, 0, {0xFFFE0103, 0x97C30005}),
     "packed_frame_laser_shot_2angles (46.0), 3, 1, -2, 5, [{-1, -16, 15, 9}]\n"},
    // One 192-bit element: f64 1.0, f64 -2.5, f32 0.25, bytes 7, 0xFF, 0x80, 0xC8.
    {"doubles and signed bytes in an element",
     long_packet(59999, 0, {0xEE6B2800, 0xFFFFFFFB, 0x002AFFF9, 0, 0x3FF00000, 0, 0xC0040000, f32_quarter, 0xC880FF07}),
     "ublox_lea5t_rxm (59999.0), 4000000000, -5, -7, 42, "
     "[{1.0000000e+00, -2.5000000e+00, 2.5000000e-01, 7, -1, -128, 200}]\n"},
    // 64-bit unsigned systime, then echo_count 8 u, line_angle 24 u, frame_angle 32 u.
    {"an unsigned 64-bit field", long_packet(63, 0, {0xFFFFFFFF, 0xFFFFFFFF, 0x00000102, 9}),
     "packed_key_laser_shot_2angles_hr (63.0), 18446744073709551615, 2, 1, 9\n"},
    {"a version above the newest: newest type's name, the packet's own version", long_packet(10, 5, {1, 2, 3}),
     "laser_shot_2angles (10.5), 1, 2, 3\n"},
    {"a field-less type for every version step is still written once", long_packet(65535, 7), "void_data (65535.7)\n"},
    {"a field past the end of a short packet reads 0", long_packet(13, 0, {7}), "counter_sync (13.0), 7, 0\n"},
};

INSTANTIATE_TEST_SUITE_P(Layouts, FieldLines, ::testing::ValuesIn(cases));

// header: three 16-byte texts, then the packet ids (version u16, id u16 per element).
std::vector<word> header_packet()
{
    return long_packet(1, 0,
                       {
                           0x44434241, 0x48474645, 0x4C4B4A49, 0x504F4E4D, // "ABCDEFGHIJKLMNOP", no NUL
                           0x7A797800, 0x41414141, 0x41414141, 0x41414141, // NUL first: nothing of it is written
                           0x00006261, 0, 0, 0, // "ab" and padding
                           0x000A0002, // short id 1: (10, 2)
                           0x000F0000, // short id 2: (15, 0)
                       });
}

TEST(TextFields, RunToTheFirstNulOrOverAllBytes)
{
    EXPECT_EQ(line_of(header_packet()), "header (1.0), \"ABCDEFGHIJKLMNOP\", \"\", \"ab\", [{2, 10}, {0, 15}]\n");
}

TEST(TextFields, AreWrittenWithoutEscaping)
{
    // firmware: fourteen texts; the first holds a quote and a backslash, which stand as they are.
    std::vector<word> firmware = long_packet(8, 0);
    firmware.resize(2 + 96, 0);
    firmware[2] = 0x5C2D2261; // 'a', '"', '-', '\'
    const std::string line = line_of(firmware);
    EXPECT_EQ(line.substr(0, 24), "firmware (8.0), \"a\"-\\\", ");
    EXPECT_EQ(line.substr(line.size() - 5), ", \"\"\n");
}

TEST(TextFields, StartOnAnyByteAndHoldUpTo128Bytes)
{
    // hk_cam: 8 s, 8 u, three 16 u, 8 s at bit 64, then text[128] from bit 72 (byte 9).
    std::vector<word> camera = long_packet(10011, 0, {0x000302FF, 0x00050004, 0x787878FD});
    camera.resize(camera.size() + 31, 0x78787878); // 'x' in every byte
    camera.push_back(0x00000078); // the 128th 'x'; the text ends at bit 1096
    EXPECT_EQ(line_of(camera), "hk_cam (10011.0), -1, 2, 3, 4, 5, -3, \"" + std::string(128, 'x') + "\"\n");
}

TEST(ShortIds, DefinedByAHeaderAreWrittenUnderTheirPair)
{
    EXPECT_EQ(lines_of({header_packet(), {0xFFFFFF01, 7, 8, 9}, {0xFFFFFF02}}),
              "header (1.0), \"ABCDEFGHIJKLMNOP\", \"\", \"ab\", [{2, 10}, {0, 15}]\n"
              "laser_shot_2angles (10.2), 7, 8, 9\n"
              "frame_stop (15.0)\n");
}

TEST(DeviceGeometry, FacetsFollowTheBodyLengthNotNumFacets)
{
    // Facet sequence at bit 424 = bit 8 of word 13; floats straddle words: word 13
    // holds num_facets and the low 24 bits of the normal's x, word 14 x's top byte
    // and y's low 24 bits, and so on. Facet: normal (1, 2, 3), distance 0.5.
    std::vector<word> geometry = long_packet(4, 0,
                                             {
                                                 f32_one, 0, 0, // laser_origin
                                                 0, f32_two, 0, // laser_direction
                                                 0, 0, f32_half, // mirror_center
                                                 f32_minus_half, 0, 0, // mirror_axis
                                                 0xFFFFFFFD, // line_angle_offset -3
                                                 0x80000002, // num_facets 2 (only one follows); x bits 0..23 = 0x800000
                                                 0x0000003F, // x bits 24..31 = 0x3F; y bits 0..23 = 0
                                                 0x40000040, // y bits 24..31 = 0x40; z bits 0..23 = 0x400000
                                                 0x00000040, // z bits 24..31 = 0x40; distance bits 0..23 = 0
                                                 0x0000003F, // distance bits 24..31 = 0x3F; 24 bits that hold nothing
                                             });
    const std::string fixed =
        "device_geometry (4.0), [ 1.0000000e+00, 0.0000000e+00, 0.0000000e+00 ], "
        "[ 0.0000000e+00, 2.0000000e+00, 0.0000000e+00 ], [ 0.0000000e+00, 0.0000000e+00, 5.0000000e-01 ], "
        "[ -5.0000000e-01, 0.0000000e+00, 0.0000000e+00 ], -3, 2, ";
    EXPECT_EQ(line_of(geometry), fixed + "[{[ 1.0000000e+00, 2.0000000e+00, 3.0000000e+00 ], 5.0000000e-01}]\n");

    geometry.resize(2 + 14); // the fixed part and 24 bits: no facet
    geometry.back() = 0x00000002;
    EXPECT_EQ(line_of(geometry), fixed + "[]\n");
}

TEST(UnknownPackets, ShowTheirWordsInHexadecimalOnce)
{
    EXPECT_EQ(line_of({0xFFFFFF03, 0x1, 0x0, 0xDEADBEEF}), "unknown (0.3), 0x1, 0, 0xdeadbeef\n");
    EXPECT_EQ(line_of(long_packet(9, 2, {0x10, 0xFFFFFFFF})), "unknown (9.2), 0x10, 0xffffffff\n");
    EXPECT_EQ(line_of({0xFFFFFF05}), "unknown (0.5)\n");
}

TEST(Selection, NoneWritesNothing)
{
    EXPECT_EQ(lines_of({header_packet(), long_packet(15, 0), {0xFFFFFF01, 1, 2, 3}, {0xFFFFFF03, 1}},
                       tessel::packet_selection{}),
              "");
}

TEST(Selection, AnUnselectedTypeIsWrittenUnderTheOlderSelectedOne)
{
    tessel::packet_selection units_only;
    units_only.set(tessel::type::units);
    // The units layout: the leading four fields of the units_2 body.
    EXPECT_EQ(
        lines_of({long_packet(2, 2, {f32_one, 360, 720, f32_quarter, f32_two_and_half, f32_minus_half})}, units_only),
        "units (2.0), 1.0000000e+00, 360, 720, 2.5000000e-01\n");
}

TEST(NumberFormat, IsTheStreamsOwnAgainAfterEveryLine)
{
    std::ostringstream out;
    out << std::hex << std::uppercase << std::fixed << std::showpos << std::setprecision(3);
    const std::ios_base::fmtflags before = out.flags();
    tessel::ostream_packets writer(&out);

    std::vector<word> units = long_packet(2, 0, {f32_one, 10, 20, f32_quarter});
    dispatch(writer, units);
    EXPECT_EQ(out.flags(), before);
    EXPECT_EQ(out.precision(), 3);

    std::vector<word> unknown{0xFFFFFF07, 0xAB, 0};
    dispatch(writer, unknown);
    EXPECT_EQ(out.flags(), before);
    EXPECT_EQ(out.precision(), 3);

    out << 255 << ' ' << 0.5;
    EXPECT_EQ(out.str(), "units (2.0), 1.0000000e+00, 10, 20, 2.5000000e-01\nunknown (0.7), 0xab, 0\nFF +0.500");
}

TEST(NumberFormat, HeadAloneRestoresTheStream)
{
    std::ostringstream out;
    out << std::hex << std::setprecision(2);
    tessel::ostream_packets writer(&out);
    writer.on_packet(10003, 12);
    EXPECT_EQ(out.str(), "hk_bat (10003.12)");
    EXPECT_EQ(out.flags() & std::ios_base::basefield, std::ios_base::hex);
    EXPECT_EQ(out.precision(), 2);
}

} // namespace

namespace {

TEST(BrokenPackets, AHeadWhosePacketCouldNotBeReadDoesNotJoinTheNextLine)
{
    std::ostringstream out;
    tessel::ostream_packets writer(&out);
    // device_geometry needs 424 bits before its facets; 5 words cannot hold them.
    std::vector<word> geometry = long_packet(4, 0, {0, 0, 0, 0, 0});
    EXPECT_THROW(dispatch(writer, geometry), std::range_error);
    std::vector<word> stop = long_packet(15, 0);
    dispatch(writer, stop);
    EXPECT_EQ(out.str(), "device_geometry (4.0)\nframe_stop (15.0)\n");
}

} // namespace
