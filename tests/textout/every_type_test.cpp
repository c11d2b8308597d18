// Every catalogue type is written as exactly one line headed by its own name.

#include "packet_lines.h"

#include "packets/catalogue.h"
#include "packets/layout_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

using namespace textout_test;

namespace {

// A packet of the type's catalogue (id, version) whose fixed part is all zeros.
std::vector<word> zero_packet(unsigned type_index)
{
    const tessel::id_version entry = tessel::catalogue_entry(type_index);
    std::vector<word> words = long_packet(entry.id, entry.version);
    // Rounds the fixed bits up to whole words: 48 bits give (48 + 31) / 32 = 2 zero words, and 0
    // bits add none.
    words.resize(words.size() + (tessel::layout_of(type_index).fixed_bits + 31) / 32, 0);
    return words;
}

std::string head_of(unsigned type_index)
{
    // Built from the catalogue alone, for example "frame_stop (15.0)", so the writer's head is
    // compared with an independent text.
    const tessel::id_version entry = tessel::catalogue_entry(type_index);
    return std::string(tessel::type_name(type_index)) + " (" + std::to_string(entry.id) + "." +
           std::to_string(entry.version) + ")";
}

TEST(EveryType, GivesOneLineUnderItsOwnName)
{
    // Types whose line is the head alone. A type that gains or loses its fields must be moved in
    // or out of this list, or the test fails.
    const std::set<std::string> without_fields{"frame_start", "frame_start_dn", "frame_start_up", "frame_stop",
                                               "generic_end", "line_start",     "line_start_dn",  "line_start_up",
                                               "line_stop",   "meas_start",     "meas_stop",      "void_data"};
    for (unsigned t = 1; t < tessel::type_count; ++t) {
        SCOPED_TRACE(std::string(tessel::type_name(t)));
        const std::string text = line_of(zero_packet(t));
        // An assertion rather than an expectation: it stops on an empty text, for which
        // text.back() below would be undefined.
        ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
        ASSERT_EQ(text.back(), '\n');
        const std::string head = head_of(t);
        if (without_fields.count(std::string(tessel::type_name(t))))
            EXPECT_EQ(text, head + "\n");
        else
            EXPECT_EQ(text.substr(0, head.size() + 2), head + ", ");
    }
}

TEST(EveryType, WithAnEmptySequenceEndsInEmptyBrackets)
{
    for (unsigned t = 1; t < tessel::type_count; ++t) {
        const tessel::packet_layout& layout = tessel::layout_of(t);
        if (!layout.has_sequence) continue;
        // packed_frame_laser_shot_2angles: 48 fixed bits leave room for one 16-bit element.
        const unsigned spare_bits = (layout.fixed_bits + 31) / 32 * 32 - layout.fixed_bits;
        // Zero padding as long as an element would be read as one, and the brackets would not be
        // empty. With 424 fixed bits the packet has 14 words, 448 bits; the 24 spare bits are too
        // few for a 128-bit facet, so that type is tested.
        if (spare_bits >= layout.sequence_element_bits) continue;
        SCOPED_TRACE(std::string(tessel::type_name(t)));
        const std::string text = line_of(zero_packet(t));
        // The compared tail, ", []" and the line end, is 5 characters long.
        EXPECT_EQ(text.substr(text.size() - 5), ", []\n");
    }
}

// Counts the handlers of older versions that a packet reaches after the writer's own.
class older_versions_seen : public tessel::ostream_packets {
public:
    using ostream_packets::ostream_packets;
    // Neither override calls the base class, so a count above 0 means that the walk went on to an
    // older version after the writer had handled the packet.
    void on_units_1(const tessel::units_1&) override { ++calls; }
    void on_laser_shot(const tessel::laser_shot&) override { ++calls; }
    int calls = 0;
};

TEST(VersionWalk, EndsAtTheFirstHandlerEvenWithoutAStream)
{
    std::ostringstream out;
    older_versions_seen with_stream(&out);
    older_versions_seen without_stream;
    // The writer without a stream must end the walk as well, though it has nowhere to write.
    for (tessel::basic_packets* writer :
         {static_cast<tessel::basic_packets*>(&with_stream), static_cast<tessel::basic_packets*>(&without_stream)}) {
        std::vector<word> units_2 = long_packet(2, 2, {0, 0, 0, 0, 0, 0});
        std::vector<word> shot = long_packet(10, 9, {1, 2, 3});
        dispatch(*writer, units_2);
        dispatch(*writer, shot);
    }
    EXPECT_EQ(with_stream.calls, 0);
    EXPECT_EQ(without_stream.calls, 0);
    // Each line appears once because only with_stream writes to out. The second keeps the packet's
    // own version 9 under the newest type's name.
    EXPECT_EQ(out.str(), "units_2 (2.2), 0.0000000e+00, 0, 0, 0.0000000e+00, 0.0000000e+00, 0.0000000e+00\n"
                         "laser_shot_2angles (10.9), 1, 2, 3\n");
}

TEST(VersionWalk, AFailedStreamGetsNothingAndStillEndsTheWalk)
{
    std::ostringstream out;
    // The stream has failed before the first packet, so every insertion is dropped; the handlers
    // must still count as having taken the packet.
    out.setstate(std::ios_base::failbit);
    older_versions_seen writer(&out);
    std::vector<word> units_2 = long_packet(2, 2, {0, 0, 0, 0, 0, 0});
    // No header defines short id 9, so this packet takes the path for unknown ones.
    std::vector<word> unknown{0xFFFFFF09, 1};
    dispatch(writer, units_2);
    dispatch(writer, unknown);
    EXPECT_EQ(writer.calls, 0);
    out.clear();
    EXPECT_EQ(out.str(), "");
}

} // namespace
