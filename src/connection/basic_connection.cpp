/*
 * Names new streams after the UTC clock and builds the full-length read on the virtual readsome,
 * which advances position and sets eof.
 */
#include "connection/basic_connection.h"

#include "connection/read_past_end.h"

#include <cstdio>
#include <stdexcept>

namespace tessel {

std::string unnamed_stream_name(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    // system_clock counts UTC (leap seconds aside), so the calendar is computed
    // from it directly, without the thread-unsafe C time functions.
    const auto seconds = floor<std::chrono::seconds>(time);
    // Rounding down, not towards zero, keeps the time of day non-negative before 1970.
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    const hh_mm_ss clock{seconds - day};
    // The remainder keeps a field to two digits: 2026 gives 26.
    const auto two_digits = [](long value) { return static_cast<unsigned>(value % 100); };
    char text[22]; // 21 characters and the terminator
    std::snprintf(text, sizeof text, "UNNAMED_%02u%02u%02u_%02u%02u%02u", two_digits(static_cast<int>(date.year())),
                  two_digits(static_cast<unsigned>(date.month())), two_digits(static_cast<unsigned>(date.day())),
                  two_digits(clock.hours().count()), two_digits(clock.minutes().count()),
                  two_digits(clock.seconds().count()));
    return text;
}

basic_connection::basic_connection() : name(unnamed_stream_name(std::chrono::system_clock::now())) {}

basic_rconnection& basic_rconnection::read(char* buffer, std::uint32_t n)
{
    // A short read returns normally with eof set; the read after it throws.
    if (eof) throw read_past_end();
    std::uint32_t total = 0;
    std::uint32_t remaining = n;
    std::uint32_t k = 0;
    do {
        k = readsome(buffer + total, remaining);
        total += k;
        remaining -= k;
    } while (k != 0 && remaining != 0);
    // Each readsome left only its own piece in gcount: 6 then 4 bytes for n = 10 must report 10.
    gcount = total;
    return *this;
}

} // namespace tessel
