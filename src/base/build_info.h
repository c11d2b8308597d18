#pragma once
// Build identification of the library: fixed at build time, the same for the whole process.

#include <cstdint>

namespace tessel::build_info {

inline constexpr std::uint16_t major_version = 6;
inline constexpr std::uint16_t minor_version = 1;
// The revision keyword as the version control system expanded it; the build
// number is the decimal number that follows "$Rev:".
inline constexpr char revision_keyword[] = "$Rev: 510 $";
inline constexpr char build_version[] = "520M";
inline constexpr char build_tag[] = "x86_windows_vc90";

// The number after "$Rev:" in a revision keyword: leading blanks skipped, reading
// stops at the first character that is not a digit.
constexpr std::uint16_t revision_number(const char* keyword)
{
    const char prefix[] = "$Rev:";
    for (int i = 0; prefix[i] != '\0'; ++i)
        if (keyword[i] != prefix[i]) return 0;
    const char* p = keyword + sizeof prefix - 1;
    while (*p == ' ') ++p;
    std::uint32_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + static_cast<std::uint32_t>(*p - '0');
    return static_cast<std::uint16_t>(value);
}

inline constexpr std::uint16_t build_number = revision_number(revision_keyword);
static_assert(build_number == 510);

} // namespace tessel::build_info
