/*
 * Formats an amount, its rate and the time left as short text, and keeps one terminal line up to
 * date with it. Updates store the amount and draw only when the interval has passed; finishing
 * draws an amount not yet shown. A null out_ is the shared off state, set for a hidden line and
 * again after finishing, and every drawing path tests it first.
 */
#include "progress_line.h"

#include "system_calls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

namespace tervox_tools {

namespace {

// Three significant digits with an SI prefix: "987", "1.23 k", "45.6 M".
std::string scaled(double value)
{
    static const char* const prefixes[] = {"", " k", " M", " G", " T", " P"};
    std::size_t p = 0;
    // The limit is 999.5 because "%.0f" would round anything above it to a fourth digit: 999.6
    // becomes 0.9996 and prints as "1.00 k". The last prefix takes whatever is left, however
    // large.
    while (value >= 999.5 && p + 1 < std::size(prefixes)) {
        value /= 1000;
        ++p;
    }
    char text[32];
    if (p == 0)
        std::snprintf(text, sizeof text, "%.0f", value);
    else
        std::snprintf(text, sizeof text,
                      value < 9.995   ? "%.2f%s"
                      : value < 99.95 ? "%.1f%s"
                                      : "%.0f%s",
                      value, prefixes[p]);
    return text;
}

std::string amount(double value, progress_unit unit)
{
    // The prefix brings its own space, so a scaled value needs only "B" ("1.23 kB") and an
    // unscaled one " B" ("987 B").
    return scaled(value) + (unit == progress_unit::bytes ? (value >= 999.5 ? "B" : " B") : " points");
}

// "0:07", "12:34", "1:02:03".
std::string clock_text(double seconds)
{
    // A tiny rate can give an enormous time left; the clamp keeps it within what llround can
    // return.
    const auto s = static_cast<unsigned long long>(std::llround(std::clamp(seconds, 0.0, 1e9)));
    char text[48];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", s / 60, s % 60);
    return text;
}

} // namespace

bool progress_choice::shown() const { return forced || (!quiet && stderr_is_terminal()); }

option progress_option(progress_choice& choice)
{
    return {"--progress", nullptr, progress_help, [&choice](std::string_view) { choice.forced = true; }};
}

std::string progress_text(std::uint64_t done, std::uint64_t total, double seconds, progress_unit unit)
{
    std::string text = amount(static_cast<double>(done), unit);
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    if (seconds > 0) text += ", " + amount(rate, unit) + "/s";
    // An amount beyond the total drops the share and the time left, which also keeps the unsigned
    // total - done from wrapping. With 450000 of 1000000 after 2 seconds, the rate is 225 k, the
    // share 45.0 % and the time left 550000 / 225000, shown as 0:02.
    if (total != 0 && done <= total) {
        char share[16];
        std::snprintf(share, sizeof share, "%.1f %%", 100.0 * static_cast<double>(done) / static_cast<double>(total));
        text += std::string(", ") + share;
        if (rate > 0) text += ", " + clock_text(static_cast<double>(total - done) / rate) + " left";
    }
    return text;
}

progress_line::progress_line(bool shown, std::string tool, progress_unit unit, std::uint64_t total)
    : progress_line(std::cerr, std::move(tool), unit, total, clock::now())
{
    if (!shown) out_ = nullptr;
}

progress_line::progress_line(std::ostream& out, std::string tool, progress_unit unit, std::uint64_t total,
                             clock::time_point start)
    : out_(&out), tool_(std::move(tool)), unit_(unit), total_(total), start_(start)
{}

progress_line::~progress_line()
{
    // A stream set to throw must not let an exception leave the destructor. After finish out_ is
    // null, so no second line feed follows.
    try {
        if (out_ && drawings_ != 0) *out_ << std::endl;
    } catch (...) {}
}

void progress_line::update(std::uint64_t done, clock::time_point now)
{
    if (!out_) return;
    done_ = done;
    if (drawings_ == 0 || now - last_drawing_ >= interval) draw(now);
}

void progress_line::make_room_for_message()
{
    // A length of 0 means the cursor's line holds no drawing, so repeated messages add no blank
    // lines. Resetting it also keeps the next drawing from padding over text that is now a line
    // above.
    if (!out_ || drawn_length_ == 0) return;
    *out_ << '\n';
    drawn_length_ = 0;
}

void progress_line::finish() { finish(clock::now()); }

void progress_line::finish(clock::time_point now)
{
    if (!out_) return;
    // The last update may have fallen inside the interval and been stored without being drawn.
    // Without any update, a line with amount 0 is still drawn.
    if (drawings_ == 0 || drawn_done_ != done_) draw(now);
    *out_ << std::endl;
    out_ = nullptr;
}

void progress_line::draw(clock::time_point now)
{
    const double seconds = std::chrono::duration<double>(now - start_).count();
    std::string text = tool_ + ": " + progress_text(done_, total_, seconds, unit_);
    const std::size_t length = text.size();
    // A carriage return erases nothing, so a text of 40 characters after one of 46 needs 6 spaces
    // to cover the old tail. The length kept is the one before padding, since blanks need no
    // covering later.
    if (length < drawn_length_) text.append(drawn_length_ - length, ' ');
    *out_ << '\r' << text << std::flush;
    drawn_length_ = length;
    drawn_done_ = done_;
    last_drawing_ = now;
    ++drawings_;
}

} // namespace tervox_tools
