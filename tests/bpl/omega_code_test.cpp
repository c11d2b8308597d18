#include "bpl/omega_code.h"

#include <gtest/gtest.h>

#include <string>

using namespace bpl;

namespace {

std::string bit_string(const omega_bits& code)
{
    std::string bits;
    for (unsigned k = 0; k < code.count; ++k) bits += code.bit(k) ? '1' : '0';
    return bits;
}

} // namespace

TEST(OmegaCode, SmallValuesInStreamOrder)
{
    const std::pair<std::uint64_t, const char*> codes[] = {
        {0, "0"},
        {1, "100"},
        {2, "110"},
        {3, "101000"}, // n = 4: group 2 (1 0), group 4 (1 0 0), end
        {5, "101010"}, // n = 6: 1 0, then 1 0 1, then 0
        {6, "101110"}, // n = 7
        {7, "1110000"}, // n = 8: group 3 (1 1), group 8 (1 0 0 0), end
        {14, "1111110"}, // n = 15
        {15, "10100100000"}, // n = 16: groups 2, 4, 16
    };
    for (const auto& [x, bits] : codes) EXPECT_EQ(bit_string(encode_omega(x)), bits) << x;
}

TEST(OmegaCode, LargestValueWrapsToTwoToTheSixtyFour)
{
    // n = 2^64 has 65 significant bits: groups 2 (1 0), 6 (1 0 1), 64 (1 and six 0), 2^64 (1 and
    // sixty-four 0), then the end bit.
    const std::string expected = "10"
                                 "101"
                                 "1000000"
                                 "1" +
                                 std::string(64, '0') + "0";
    EXPECT_EQ(bit_string(encode_omega(~std::uint64_t{0})), expected);
    EXPECT_EQ(encode_omega(~std::uint64_t{0}).count, omega_bits::max_bits);
}
