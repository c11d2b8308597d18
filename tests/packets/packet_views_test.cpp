// Views read from hand-made words, for layouts where a mistake is likely: fields
// that start inside a word, straddle two words or sit behind a long fixed part.

#include "packets/packet_views.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tessel;

namespace {

// Copies the bit pattern without converting the value, so the tests can compare floats for exact
// equality after they pass through the packet words.
word bits_of(float f) { return std::bit_cast<word>(f); }

// The view works on the words of body itself, as the writer test shows, so body must outlive the
// view and must not be resized while it is in use. Taking a non-const reference keeps a temporary
// vector from being passed. The flag decides whether required_words counts the whole sequence from
// the start or only the elements indexed so far.
template <class View>
View view_of(std::vector<word>& body, bool whole_sequence_used = true)
{
    return View(body.data(), body.data() + body.size(), whole_sequence_used);
}

// Compares the message as well as the type, because the same exception type reports both missing
// data and a bad index. An exception of another type is not caught here and fails the test by
// leaving it.
template <class F>
void expect_range_error(F f, const char* text)
{
    try {
        f();
        FAIL() << "no exception, expected " << text;
    } catch (const std::range_error& e) {
        EXPECT_STREQ(e.what(), text);
    }
}

} // namespace

TEST(PacketViews, UnitsOneReadsFiveWordsAndUnitsIgnoresTheFifth)
{
    // Both views read the same five words. The layouts agree on the first four, so the only
    // difference to check is the required length, 5 words against 4.
    std::vector<word> body{bits_of(0.25f), 1000, 2000, bits_of(1e-6f), bits_of(3.5f)};
    const auto u1 = view_of<units_1>(body);
    EXPECT_EQ(u1.range_unit(), 0.25f);
    EXPECT_EQ(u1.line_circle_count(), 1000u);
    EXPECT_EQ(u1.frame_circle_count(), 2000u);
    EXPECT_EQ(u1.time_unit(), 1e-6f);
    EXPECT_EQ(u1.amplitude_unit(), 3.5f);
    EXPECT_EQ(u1.required_words(units_1::fixed_bits), 5u);

    const auto u = view_of<units>(body);
    EXPECT_EQ(u.time_unit(), 1e-6f);
    EXPECT_EQ(u.required_words(units::fixed_bits), 4u) << "the fifth word is not needed";
}

TEST(PacketViews, DeviceGeometryFacetsStartEightBitsIntoWordThirteen)
{
    std::vector<word> body(18, 0);
    // Word i holds i + 0.5, so each value names the word it was read from: laser_direction(2)
    // gives 5.5 from word 5 and mirror_axis(2) gives 11.5 from word 11.
    for (unsigned i = 0; i < 12; ++i) body[i] = bits_of(static_cast<float>(i) + 0.5f);
    body[12] = static_cast<word>(-7); // line_angle_offset
    // Word 13: num_facets in bits 0 to 7, then the first facet float from bit 8.
    const word normal_x = bits_of(-0.75f), normal_y = bits_of(0.125f), normal_z = bits_of(2.0f),
               distance = bits_of(0.0625f);
    // Each float is split 24 to 8: its low 24 bits fill the top of one word and its high 8 bits
    // the bottom of the next. A reader that takes whole words gets every one of them wrong.
    body[13] = 0x03u | (normal_x << 8);
    body[14] = (normal_x >> 24) | (normal_y << 8);
    body[15] = (normal_y >> 24) | (normal_z << 8);
    body[16] = (normal_z >> 24) | (distance << 8);
    body[17] = (distance >> 24) | 0xABCDEF00u; // 24 bits after the last whole element

    const auto g = view_of<device_geometry>(body);
    EXPECT_EQ(g.laser_origin(0), 0.5f);
    EXPECT_EQ(g.laser_direction(2), 5.5f);
    EXPECT_EQ(g.mirror_center(1), 7.5f);
    EXPECT_EQ(g.mirror_axis(2), 11.5f);
    EXPECT_EQ(g.line_angle_offset(), -7);
    EXPECT_EQ(g.num_facets(), 3u) << "the count in the packet may differ from the facets it holds";
    // 18 words are 576 bits. Behind the 424 fixed bits 152 remain, enough for one facet of 128
    // bits with 24 left over. The size comes from the body length and not from num_facets, which
    // says 3.
    ASSERT_EQ(g.facets().size(), 1u);
    const auto facet = g.facets()[0];
    // Offsets count from the start of the body and not from the start of the sequence: 13 * 32 + 8
    // = 424.
    EXPECT_EQ(facet.window().bit_offset(), 424u);
    EXPECT_EQ(facet.facet_normal(0), -0.75f);
    EXPECT_EQ(facet.facet_normal(1), 0.125f);
    EXPECT_EQ(facet.facet_normal(2), 2.0f);
    EXPECT_EQ(facet.facet_distance(), 0.0625f);

    std::vector<word> fixed_only(body.begin(), body.begin() + 14);
    EXPECT_EQ(view_of<device_geometry>(fixed_only).facets().size(), 0u) << "24 bits left: no facet";
}

TEST(PacketViews, EchoSignedAndUnsignedSixteenBits)
{
    // All bits of word 1 are set, so its halves show the signedness: the unsigned amplitude reads
    // 65535 and the signed reflectance -1. In word 2 the low half is 5 and the high half 0xFFFE is
    // -2.
    std::vector<word> body{static_cast<word>(-12345), 0xFFFFFFFFu, 0xFFFE0005u};
    const auto e = view_of<echo>(body);
    EXPECT_EQ(e.range(), -12345);
    EXPECT_EQ(e.amplitude(), 65535u);
    EXPECT_EQ(e.reflectance(), -1);
    EXPECT_EQ(e.echo_flags(), 5u);
    EXPECT_EQ(e.deviation(), -2);
}

TEST(PacketViews, SblDgHeaderMarkFieldsShareWordThree)
{
    // The two fields do not split the word in halves: mark_index starts at bit 18, and 5 << 18 is
    // 0x00140000. Reading the high half instead would give 20.
    std::vector<word> body{1, 2, 3, 0x00140003u};
    const auto h = view_of<sbl_dg_header>(body);
    EXPECT_EQ(h.mark_fraction(), 3u);
    EXPECT_EQ(h.mark_index(), 5u);
}

TEST(PacketViews, PackedFrameShotsSixteenBitElements)
{
    // Fixed part: systime_step 10, first_echo_count 2, line_step -3, frame_step 300.
    // Element 0 (bits 48 to 63): systime_delta -1 (11), line_delta -16 (10000),
    // frame_delta 15 (01111), echo_count 9 (1001): 1001 01111 10000 11 = 0x97C3.
    std::vector<word> body{0xFFFD020Au, 0x97C3012Cu};
    const auto f = view_of<packed_frame_laser_shot_2angles>(body);
    EXPECT_EQ(f.systime_step(), 10u);
    EXPECT_EQ(f.first_echo_count(), 2u);
    EXPECT_EQ(f.line_step(), -3);
    EXPECT_EQ(f.frame_step(), 300);
    ASSERT_EQ(f.shots().size(), 1u) << "a body of 2 words holds the fixed part and one element";
    const auto s = f.shots()[0];
    EXPECT_EQ(s.systime_delta(), -1);
    EXPECT_EQ(s.line_delta(), -16);
    EXPECT_EQ(s.frame_delta(), 15);
    EXPECT_EQ(s.echo_count(), 9u);

    std::vector<word> three{0, 0, 0x00000002u}; // element 1 at bits 64 to 79: systime_delta -2 (10)
    const auto g = view_of<packed_frame_laser_shot_2angles>(three);
    // 96 bits less the 48 fixed ones leave room for three elements of 16 bits. Element 0 sits in
    // the high half of word 1, so element 1 is the first to start on a word boundary.
    ASSERT_EQ(g.shots().size(), 3u);
    EXPECT_EQ(g.shots()[1].systime_delta(), -2);
    EXPECT_EQ(g.shots()[1].window().bit_offset(), 64u);
}

TEST(PacketViews, PackedFrameShotsHighResolutionAndRadiation)
{
    // hr element: systime_delta -131072 (18 bits, only the top bit), line_delta 1,
    // frame_delta -1 (11111), echo_count 15.
    const word hr_element = (1u << 17) | (1u << 18) | (0x1Fu << 23) | (0xFu << 28);
    // The echo count sits in the top four bits of word 0 (3 << 28), above the systime step. Word 1
    // holds line_step in its low half and frame_step in its high half, here -1 and the lowest
    // 16-bit value.
    std::vector<word> hr{0x3000000Au, 0x8000FFFFu, hr_element};
    const auto h = view_of<packed_frame_laser_shot_2angles_hr>(hr);
    EXPECT_EQ(h.systime_step(), 10u);
    EXPECT_EQ(h.first_echo_count(), 3u);
    EXPECT_EQ(h.line_step(), -1);
    EXPECT_EQ(h.frame_step(), -32768);
    ASSERT_EQ(h.shots().size(), 1u);
    EXPECT_EQ(h.shots()[0].systime_delta(), -131072);
    EXPECT_EQ(h.shots()[0].line_delta(), 1);
    EXPECT_EQ(h.shots()[0].frame_delta(), -1);
    EXPECT_EQ(h.shots()[0].echo_count(), 15u);

    // Word 1 carries frame_step in its low half and radiation in its high half. The elements are
    // 32 bits wide from word 2 on: the low two bits are the signed systime_delta, so 01 reads 1
    // and 10 reads -2, and the high half is field_4.
    std::vector<word> rad{0, 0x1234FFFFu, 0xBEEF0001u, 0x00000002u};
    const auto r = view_of<packed_frame_laser_shot_2angles_rad>(rad);
    EXPECT_EQ(r.radiation(), 0x1234u);
    EXPECT_EQ(r.frame_step(), -1);
    ASSERT_EQ(r.shots().size(), 2u);
    EXPECT_EQ(r.shots()[0].systime_delta(), 1);
    EXPECT_EQ(r.shots()[0].field_4(), 0xBEEFu);
    EXPECT_EQ(r.shots()[1].systime_delta(), -2);
}

TEST(PacketViews, PackedFrameEchoElementsStraddleTheirWords)
{
    // Element: range_delta -1 (23 bits), amplitude_delta -2 (14 bits from bit 23, across
    // the word boundary), reflectance_delta 100 (bit 37), echo_flags 5 (bit 51),
    // deviation_delta -256 (9 bits from bit 55).
    const std::uint64_t element = 0x7FFFFFull | (0x3FFEull << 23) | (100ull << 37) | (5ull << 51) | (0x100ull << 55);
    // The 64-bit element is stored low word first. There is no fixed part, so four words make two
    // elements, and the zero second one shows that no set bit of the first leaks into it.
    std::vector<word> body{static_cast<word>(element), static_cast<word>(element >> 32), 0, 0};
    const auto f = view_of<packed_frame_echo>(body);
    ASSERT_EQ(f.echoes().size(), 2u);
    const auto e = f.echoes()[0];
    EXPECT_EQ(e.range_delta(), -1);
    EXPECT_EQ(e.amplitude_delta(), -2);
    EXPECT_EQ(e.reflectance_delta(), 100);
    EXPECT_EQ(e.echo_flags(), 5u);
    EXPECT_EQ(e.deviation_delta(), -256);
    EXPECT_EQ(f.echoes()[1].range_delta(), 0);

    // hr: range_delta 25 bits, amplitude_delta 12 bits from bit 25, reflectance_delta
    // 12 from 37, echo_flags 4 from 49, deviation_delta 11 from 53.
    const std::uint64_t hr_element =
        0x1000000ull | (0x801ull << 25) | (0xFFFull << 37) | (0xAull << 49) | (0x3FFull << 53);
    std::vector<word> hr{static_cast<word>(hr_element), static_cast<word>(hr_element >> 32)};
    const auto h = view_of<packed_frame_echo_hr>(hr).echoes()[0];
    EXPECT_EQ(h.range_delta(), -16777216);
    EXPECT_EQ(h.amplitude_delta(), -2047);
    EXPECT_EQ(h.reflectance_delta(), -1);
    EXPECT_EQ(h.echo_flags(), 10u);
    EXPECT_EQ(h.deviation_delta(), 1023);
}

TEST(PacketViews, PackedKeyShotTwentyFourBitLineAngle)
{
    // The low byte of word 1 is the echo count and the upper 24 bits are the line angle. With all
    // of them set the angle must read 16777215, which shows that it is not sign-extended.
    std::vector<word> body{123456, 0xFFFFFF04u, 99};
    const auto k = view_of<packed_key_laser_shot_2angles>(body);
    EXPECT_EQ(k.systime(), 123456u);
    EXPECT_EQ(k.echo_count(), 4u);
    EXPECT_EQ(k.line_angle(), 16777215u);
    EXPECT_EQ(k.frame_angle(), 99u);

    // The 64-bit systime spans two words, low word first, which moves the count and the angles one
    // word further back than in the other layout.
    std::vector<word> hr{0x89ABCDEFu, 0x01234567u, 0x00000102u, 7};
    const auto h = view_of<packed_key_laser_shot_2angles_hr>(hr);
    EXPECT_EQ(h.systime(), 0x0123456789ABCDEFull);
    EXPECT_EQ(h.echo_count(), 2u);
    EXPECT_EQ(h.line_angle(), 1u);
    EXPECT_EQ(h.frame_angle(), 7u);
}

TEST(PacketViews, UbloxSubframeArrayStraddlesEveryWordBoundary)
{
    // 48 bits in front plus 40 elements of 32 bits are 1328 bits, or 41.5 words, so the last
    // element ends in the middle of word 41 and 42 words are needed.
    std::vector<word> body(42, 0);
    body[0] = 77;
    body[1] = 0x00000504u; // field_1 = 4, field_2 = 5
    for (unsigned i = 0; i < 40; ++i) {
        // The factor stays between 1 and 15, so the product never overflows 32 bits, and adding i
        // makes each element distinct. A read from the wrong element or with swapped halves then
        // shows up.
        const word value = 0x11110000u * (i % 15 + 1) + i; // element i at bit 48 + 32 i
        // The halves are merged with |= because each word is shared by two neighbours, and word 1
        // already holds field_1 and field_2 in its low half.
        body[1 + i] |= value << 16;
        body[2 + i] |= value >> 16;
    }
    const auto s = view_of<ublox_lea5t_rxm_sfrb>(body);
    EXPECT_EQ(s.field_0(), 77u);
    EXPECT_EQ(s.field_1(), 4u);
    EXPECT_EQ(s.field_2(), 5u);
    ASSERT_EQ(ublox_lea5t_rxm_sfrb::field_3_count, 40u);
    for (unsigned i = 0; i < 40; ++i) EXPECT_EQ(s.field_3(i), 0x11110000u * (i % 15 + 1) + i) << i;
    EXPECT_EQ(s.required_words(ublox_lea5t_rxm_sfrb::fixed_bits), 42u);
}

TEST(PacketViews, UbloxMeasurementElementsOfDoubles)
{
    // Three fixed words and one element of six words (192 bits): two doubles, each low word first,
    // then a float and four single bytes.
    std::vector<word> body(3 + 6, 0);
    body[0] = 1;
    body[1] = static_cast<word>(-2);
    body[2] = 0x00AB8000u; // field_2 = -32768, field_3 = 0xAB
    const std::uint64_t d0 = std::bit_cast<std::uint64_t>(1.0e9), d1 = std::bit_cast<std::uint64_t>(-2.5);
    body[3] = static_cast<word>(d0);
    body[4] = static_cast<word>(d0 >> 32);
    body[5] = static_cast<word>(d1);
    body[6] = static_cast<word>(d1 >> 32);
    body[7] = bits_of(0.5f);
    // Four bytes from the low end: 9, 0x7F, 0xFF and 0x80. The middle two are signed and read 127
    // and -1, while the last is unsigned and stays 0x80.
    body[8] = 0x80FF7F09u;
    const auto m = view_of<ublox_lea5t_rxm>(body);
    EXPECT_EQ(m.field_1(), -2);
    EXPECT_EQ(m.field_2(), -32768);
    EXPECT_EQ(m.field_3(), 0xABu);
    ASSERT_EQ(m.field_4().size(), 1u);
    const auto e = m.field_4()[0];
    EXPECT_EQ(e.field_0(), 1.0e9);
    EXPECT_EQ(e.field_1(), -2.5);
    EXPECT_EQ(e.field_2(), 0.5f);
    EXPECT_EQ(e.field_3(), 9u);
    EXPECT_EQ(e.field_4(), 127);
    EXPECT_EQ(e.field_5(), -1);
    EXPECT_EQ(e.field_6(), 0x80u);
}

TEST(PacketViews, FirmwareThreeLastTextFillsTheLastFourWords)
{
    std::vector<word> body(112, 0);
    const std::string last = "V3.14-last-text!"; // 16 bytes, no NUL
    // Characters go in from the low byte upward, so character 5 lands in word 109 at bit 8. The
    // cast to unsigned char keeps a negative char from setting the higher bits of the word.
    for (unsigned i = 0; i < 16; ++i)
        body[108 + i / 4] |= static_cast<word>(static_cast<unsigned char>(last[i])) << (8 * (i % 4));
    body[104] = 0x00434241u; // field_14 "ABC"
    const auto f = view_of<firmware_3>(body);
    // The text fills its field without a terminating NUL, so the view has to stop at the field's
    // 16 bytes. It is also the end of the body, where reading on would leave the vector. The
    // shorter texts end at their first zero byte.
    EXPECT_EQ(f.field_15().view(), last);
    EXPECT_EQ(f.field_14().view(), "ABC");
    EXPECT_EQ(f.field_0().view(), "");
    EXPECT_EQ(f.required_words(firmware_3::fixed_bits), 112u);
}

TEST(PacketViews, RangeFinderDebugReceiverFloatsInMidWord)
{
    const word a = bits_of(-3.25f), b = bits_of(1.0e-3f);
    // The one-byte field pushes both floats to bit 8 of their words. The last word holds just the
    // top 8 bits of b.
    std::vector<word> body{0x2Au | (a << 8), (a >> 24) | (b << 8), b >> 24};
    const auto r = view_of<range_finder_debug_rcv>(body);
    EXPECT_EQ(r.field_0(), 0x2Au);
    EXPECT_EQ(r.field_1(), -3.25f);
    EXPECT_EQ(r.field_2(), 1.0e-3f);
}

TEST(PacketViews, PowerAndBatteryShareTheIdButNotTheLayoutAfterBit160)
{
    std::vector<word> body(12, 0);
    body[0] = 0xFFFF0001u; // field_0 = 1, field_1 = -1
    // The same word is read in two ways. With an 8-bit field first, the array is 0x10, 0x20, 0x30
    // and index 2 gives 0x30. With a 16-bit field first, the field is 0x1007 and the array starts
    // at 0x20.
    body[5] = 0x30201007u; // bit 160: 8 u, then the array of three bytes
    body[6] = 0x0000BEEFu;
    const auto pwr = view_of<hk_pwr>(body);
    const auto bat = view_of<hk_bat>(body);
    EXPECT_EQ(pwr.field_1(), -1);
    EXPECT_EQ(bat.field_1(), -1);
    EXPECT_EQ(pwr.field_10(), 7u);
    EXPECT_EQ(bat.field_10(), 7u);
    EXPECT_EQ(pwr.field_11(2), 0x30u);
    EXPECT_EQ(bat.field_12(), 0xBEEFu);

    const auto pwr_1 = view_of<hk_pwr_1>(body); // a 16-bit field at 160, the array at 176
    EXPECT_EQ(pwr_1.field_10(), 0x1007u);
    EXPECT_EQ(pwr_1.field_11(0), 0x20u);
}

TEST(PacketViews, BlobOfBytes)
{
    // field_1 takes the top two bits of the fixed word, so 0xC0000005 gives 3 there and 5 at the
    // low end. Each following word adds four one-byte elements, and a body of the fixed word alone
    // has an empty sequence.
    std::vector<word> two{0xC0000005u, 0x04030201u};
    const auto b = view_of<blob_uint8>(two);
    EXPECT_EQ(b.field_0(), 5u);
    EXPECT_EQ(b.field_1(), 3u);
    ASSERT_EQ(b.field_2().size(), 4u);
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(b.field_2()[i].field_0(), i + 1);
    std::vector<word> one{0};
    EXPECT_EQ(view_of<blob_uint8>(one).field_2().size(), 0u);
}

TEST(PacketViews, HeaderTextsAndPacketIds)
{
    std::vector<word> body(14, 0);
    body[0] = 0x2D534D43u; // "CMS-"
    body[4] = 0x00000058u; // "X"
    // The id pairs start at word 12, behind the texts, with the id in the high half and the
    // version in the low half: 0x000A0002 is id 10, version 2.
    body[12] = 0x000A0002u;
    body[13] = 0x000B0000u;
    const auto h = view_of<header>(body, false);
    EXPECT_EQ(h.header_text_1().view(), "CMS-");
    EXPECT_EQ(h.header_text_2().view(), "X");
    ASSERT_EQ(h.packet_ids().size(), 2u);
    EXPECT_EQ(h.packet_ids()[0].id(), 10u);
    EXPECT_EQ(h.packet_ids()[0].version(), 2u);
    EXPECT_EQ(h.packet_ids()[1].id(), 11u);
}

TEST(PacketViews, WritersReplaceOnlyTheirField)
{
    // All bits start set, so a writer that clears or shifts bits outside its own field changes a
    // neighbour visibly. The setters work on a const view because they write to the body's words
    // and not to the view.
    std::vector<word> body(3, 0xFFFFFFFFu);
    const auto e = view_of<echo>(body);
    e.set_amplitude(0x1234);
    e.set_reflectance(-2);
    EXPECT_EQ(body[1], 0xFFFE1234u);
    e.set_deviation(5);
    EXPECT_EQ(body[2], 0x0005FFFFu);
    EXPECT_EQ(e.deviation(), 5);
    e.set_range(-1);
    EXPECT_EQ(e.range(), -1);
}

TEST(Sequences, ExactFixedPartIsEmptyAndOneWordShortIsMissingData)
{
    std::vector<word> exact(3, 0); // ublox_lea5t_rxm: 96 fixed bits, elements of 192
    EXPECT_EQ(view_of<ublox_lea5t_rxm>(exact).field_4().size(), 0u);
    std::vector<word> short_body(2, 0);
    // Nothing is read from the view here: constructing it is enough to throw, so a view that
    // exists has its whole fixed part.
    expect_range_error([&] { view_of<ublox_lea5t_rxm>(short_body); }, "Missing data for sequence.");

    std::vector<word> geometry(13, 0); // 416 bits, less than the 424 in front of the facets
    expect_range_error([&] { view_of<device_geometry>(geometry); }, "Missing data for sequence.");

    // An empty vector may hand out a null pointer for both ends. With no fixed part that is a
    // valid body with zero elements and not missing data.
    std::vector<word> empty;
    EXPECT_EQ(view_of<packed_frame_echo>(empty).echoes().size(), 0u) << "no fixed part at all";
}

TEST(Sequences, BitsAfterTheLastWholeElementAreIgnored)
{
    std::vector<word> body(3 + 11, 0); // 352 bits after the fixed part: one element of 192
    EXPECT_EQ(view_of<ublox_lea5t_rxm>(body).field_4().size(), 1u);
    std::vector<word> geometry(21, 0); // 672 - 424 = 248 bits: one facet
    EXPECT_EQ(view_of<device_geometry>(geometry).facets().size(), 1u);
    // 22 words are 704 bits. Less the 424 in front, the remaining 280 hold two facets of 128 bits
    // and 24 bits over.
    geometry.resize(22); // 280 bits: two facets
    EXPECT_EQ(view_of<device_geometry>(geometry).facets().size(), 2u);
}

TEST(Sequences, IndexOutOfBounds)
{
    // The three words hold elements 0 to 2, so index 2 is the last valid one and index 3, equal to
    // the size, must throw. For an empty sequence even index 0 is out of bounds.
    std::vector<word> body{0, 0, 0};
    const auto f = view_of<packed_frame_laser_shot_2angles>(body);
    ASSERT_EQ(f.shots().size(), 3u);
    EXPECT_NO_THROW(f.shots()[2]);
    expect_range_error([&] { f.shots()[3]; }, "Sequence index is out of bounds.");
    std::vector<word> none{0};
    expect_range_error([&] { view_of<blob_uint32>(none).field_1()[0]; }, "Sequence index is out of bounds.");
}

TEST(Sequences, RequiredLengthFollowsTheHighestElementUsed)
{
    std::vector<word> body(10, 0); // blob_uint32: fixed word, then 9 elements
    const auto whole = view_of<blob_uint32>(body, true);
    EXPECT_EQ(whole.required_words(blob_uint32::fixed_bits), 10u) << "the whole sequence counts as used";

    const auto lazy = view_of<blob_uint32>(body, false);
    EXPECT_EQ(lazy.required_words(blob_uint32::fixed_bits), 1u) << "nothing used yet: the fixed part";
    // The result is dropped on purpose: indexing alone records the use, even through a const view.
    // Element 3 is the fourth behind one fixed word, so 1 + 4 = 5 words are required.
    lazy.field_1()[3];
    EXPECT_EQ(lazy.required_words(blob_uint32::fixed_bits), 5u);
    lazy.field_1()[1];
    EXPECT_EQ(lazy.required_words(blob_uint32::fixed_bits), 5u) << "the highest index stays";
    EXPECT_EQ(lazy.sequence_info().highest_accessed, 3u);
    EXPECT_TRUE(lazy.sequence_info().accessed);

    // The fixed part of 424 bits is 13.25 words and is rounded up to 14. The 24 bits that remain
    // hold no facet, so counting the whole sequence as used adds nothing.
    std::vector<word> geometry(14, 0);
    EXPECT_EQ(view_of<device_geometry>(geometry).required_words(device_geometry::fixed_bits), 14u)
        << "the word holding the last bit of the fixed part";
}
