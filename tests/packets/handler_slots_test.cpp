// The handlers' virtual slots: the destructor, on_packet, a group of 36 handlers in a
// fixed order, the handlers of every other type in the order of their names, on_unknown.

#include "packets/basic_packets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

using namespace tessel;

namespace {

// Each slot row becomes the handler's type name as a string, in declaration order. The macro is
// undefined afterwards so that the same list can be read again below with another meaning.
const std::vector<std::string_view> slot_names = {
#define TV_SLOT(P) #P,
#include "packets/handler_slots.def"
#undef TV_SLOT
};

} // namespace

TEST(HandlerSlots, TwoGroupsEachInNameOrderCoveringEveryType)
{
    const std::vector<std::string_view> first_group = {
        "IMU_data",
        "atmosphere",
        "atmosphere_1",
        "beam_geometry",
        "counter_sync",
        "device_mounting",
        "extents",
        "frame_start_dn",
        "frame_start_up",
        "frame_stop",
        "header",
        "header_ext",
        "hk_gps",
        "hk_gps_ts",
        "hk_gps_ts_status",
        "hk_gps_ts_status_dop",
        "hk_incl",
        "hk_incl_4axes",
        "hk_rtc",
        "line_start_dn",
        "line_start_up",
        "line_stop",
        "meas_start",
        "meas_stop",
        "monitoring_info",
        "pps_sync",
        "pps_sync_ext",
        "scan_rect_fov",
        "scanner_pose",
        "units",
        "units_1",
        "units_2",
        "units_IMU",
        "unsolicited_message",
        "unsolicited_message_1",
        "void_data",
    };
    // Must be an ASSERT: the iterator arithmetic below needs at least 36 names and would run past
    // the end of a shorter list.
    ASSERT_EQ(slot_names.size(), type_count - 1);
    EXPECT_TRUE(std::equal(first_group.begin(), first_group.end(), slot_names.begin()));
    const std::vector<std::string_view> second_group(slot_names.begin() + 36, slot_names.end());
    EXPECT_TRUE(std::is_sorted(second_group.begin(), second_group.end()));

    // Both lists are in name order when compared, so a type left out, listed twice or misspelt
    // shows up as a difference.
    std::vector<std::string_view> all = slot_names, catalogue;
    std::sort(all.begin(), all.end());
    for (unsigned t = 1; t < type_count; ++t) catalogue.push_back(type_name(t));
    EXPECT_EQ(all, catalogue) << "one handler per type";
}

#if defined(__GXX_ABI_VERSION) && (defined(__x86_64__) || defined(__i386__))
namespace {

// A pointer to a virtual member holds 1 + the byte offset of its slot in the table;
// the destructor takes the first two slots in this ABI.
template <class F>
std::ptrdiff_t slot_of(F f)
{
    // Mirrors the two-word form of a member function pointer in this ABI. The bytes are copied
    // because the language offers no conversion to an integer.
    struct member_pointer {
        std::ptrdiff_t ptr;
        std::ptrdiff_t adjustment;
    };
    static_assert(sizeof(F) == sizeof(member_pointer));
    member_pointer p;
    std::memcpy(&p, &f, sizeof p);
    // Subtracting one more folds the two destructor entries into slot 0. With 8-byte pointers
    // on_packet is at offset 16 and held as 17, so 16 / 8 - 1 = 1.
    return (p.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)) - 1;
}

} // namespace

TEST(HandlerSlots, VirtualTableFollowsTheSlotOrder)
{
    EXPECT_EQ(slot_of(&basic_packets::on_packet), 1);
    EXPECT_EQ(slot_of(&basic_packets::on_IMU_data), 2);
    EXPECT_EQ(slot_of(&basic_packets::on_void_data), 37);
    EXPECT_EQ(slot_of(&basic_packets::on_alert), 38);
    EXPECT_EQ(slot_of(&basic_packets::on_unknown), static_cast<std::ptrdiff_t>(type_count) + 1);
    std::ptrdiff_t expected = 2;
#define TV_SLOT(P) EXPECT_EQ(slot_of(&basic_packets::on_##P), expected++) << #P;
#include "packets/handler_slots.def"
#undef TV_SLOT
}
#endif
