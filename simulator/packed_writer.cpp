#include "simulator/packed_writer.h"

#include "packets/packet_views.h"

#include <array>
#include <cstdint>

namespace tervox_sim {
namespace {

namespace type = tessel::type;

struct shot_step {
    std::int64_t systime, line, frame;
};

// Differences as the expander's 32-bit wrapping state sees them.
shot_step difference(const shot_record& to, const shot_record& from)
{
    return {static_cast<std::uint32_t>(to.systime - from.systime),
            static_cast<std::int32_t>(to.line_count - from.line_count),
            static_cast<std::int32_t>(to.frame_count - from.frame_count)};
}

bool in(std::int64_t v, std::int64_t low, std::int64_t high) { return v >= low && v <= high; }

bool fits_step(const shot_step& d)
{
    return in(d.systime, 0, 255) && in(d.line, -32768, 32767) && in(d.frame, -32768, 32767);
}

// Per-shot corrections: systime_delta -1 to 1 (-2 ends the sequence), line and frame 5 bits.
bool fits_delta(const shot_step& d, const shot_step& step)
{
    return in(d.systime - step.systime, -1, 1) && in(d.line - step.line, -16, 15) && in(d.frame - step.frame, -16, 15);
}

std::int32_t wrap16(int to, int from) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(to - from)); }

struct echo_delta {
    std::int64_t range;
    std::int32_t amplitude, reflectance, deviation;
};

echo_delta difference(const echo_record& to, const echo_record& from)
{
    return {static_cast<std::int32_t>(static_cast<std::uint32_t>(to.range) - static_cast<std::uint32_t>(from.range)),
            wrap16(to.amplitude, from.amplitude),
            wrap16(static_cast<std::uint16_t>(to.reflectance), static_cast<std::uint16_t>(from.reflectance)),
            wrap16(static_cast<std::uint16_t>(to.deviation), static_cast<std::uint16_t>(from.deviation))};
}

bool fits(const echo_delta& d, const echo_record& e)
{
    return in(d.range, -(1 << 22), (1 << 22) - 1) && in(d.amplitude, -8192, 8191) && in(d.reflectance, -8192, 8191) &&
           in(d.deviation, -256, 255) && e.echo_flags <= 15;
}

} // namespace

packed_writer::packed_writer(packet_encoder& out, const packet_headers& headers, bool with_radiation)
    : out_(out), headers_(headers), with_radiation_(with_radiation)
{}

void packed_writer::write_shots(std::span<const shot_record> shots)
{
    std::size_t i = 0;
    while (i < shots.size()) {
        if (!have_shot_ || key_shot_next_ || !fits_step(difference(shots[i], shot_)) || shots[i].echo_count > 15) {
            key_shot_next_ = false;
            write_key_shot(shots[i]);
            ++i;
        } else {
            i += write_frame_shots(shots.subspan(i));
        }
    }
}

void packed_writer::write_key_shot(const shot_record& s)
{
    std::array<word, 4> body{};
    if (with_radiation_) {
        tessel::packed_key_laser_shot_2angles_rad v(body.data(), body.data() + 4);
        v.set_systime(s.systime);
        v.set_echo_count(s.echo_count);
        v.set_line_angle(s.line_count);
        v.set_frame_angle(s.frame_count);
        v.set_radiation(s.radiation);
        headers_.write(out_, type::packed_key_laser_shot_2angles_rad, body);
    } else {
        tessel::packed_key_laser_shot_2angles v(body.data(), body.data() + 3);
        v.set_systime(s.systime);
        v.set_echo_count(s.echo_count);
        v.set_line_angle(s.line_count);
        v.set_frame_angle(s.frame_count);
        headers_.write(out_, type::packed_key_laser_shot_2angles, std::span<const word>(body.data(), 3));
    }
    shot_ = s;
    have_shot_ = true;
}

std::size_t packed_writer::write_frame_shots(std::span<const shot_record> shots)
{
    const shot_step step = difference(shots[0], shot_);
    std::size_t n = 1;
    shot_record last = shots[0];
    while (n < shots.size() && n < max_frame_shots) {
        const shot_record& s = shots[n];
        if (!fits_delta(difference(s, last), step) || s.echo_count > 15) break;
        if (with_radiation_ && s.radiation != shots[0].radiation) break;
        last = s;
        ++n;
    }
    const std::size_t elements = n - 1;
    std::array<word, 2 + max_frame_shots> body{};
    auto fill = [&](auto& v) {
        v.set_systime_step(static_cast<std::uint8_t>(step.systime));
        v.set_first_echo_count(shots[0].echo_count);
        v.set_line_step(static_cast<std::int16_t>(step.line));
        v.set_frame_step(static_cast<std::int16_t>(step.frame));
        const auto seq = v.shots();
        shot_record previous = shots[0];
        for (std::size_t k = 0; k < elements; ++k) {
            const shot_step d = difference(shots[k + 1], previous);
            const auto e = seq[k];
            e.set_systime_delta(static_cast<std::int8_t>(d.systime - step.systime));
            e.set_line_delta(static_cast<std::int8_t>(d.line - step.line));
            e.set_frame_delta(static_cast<std::int8_t>(d.frame - step.frame));
            e.set_echo_count(shots[k + 1].echo_count);
            previous = shots[k + 1];
        }
        return seq.size();
    };
    if (with_radiation_) {
        const std::size_t words = 2 + elements; // 64 bits, then 32 per element
        tessel::packed_frame_laser_shot_2angles_rad v(body.data(), body.data() + words);
        v.set_radiation(shots[0].radiation);
        fill(v);
        for (std::size_t k = 0; k < elements; ++k) v.shots()[k].set_field_4(shots[k + 1].radiation);
        headers_.write(out_, type::packed_frame_laser_shot_2angles_rad, std::span<const word>(body.data(), words));
    } else {
        // 48 bits, then 16 per element; an even count leaves one slot in the last
        // word, which holds an element with systime_delta -2: the end of the shots.
        const std::size_t words = (48 + 16 * elements + 31) / 32;
        tessel::packed_frame_laser_shot_2angles v(body.data(), body.data() + words);
        if (fill(v) > elements) v.shots()[elements].set_systime_delta(-2);
        headers_.write(out_, type::packed_frame_laser_shot_2angles, std::span<const word>(body.data(), words));
    }
    shot_ = last;
    return n;
}

void packed_writer::write_echoes(std::span<const echo_record> echoes)
{
    std::size_t i = 0;
    while (i < echoes.size()) {
        if (!have_echo_ || key_echo_next_ || !fits(difference(echoes[i], echo_), echoes[i])) {
            key_echo_next_ = false;
            write_key_echo(echoes[i]);
            ++i;
            continue;
        }
        std::size_t n = 1;
        echo_record last = echoes[i];
        while (i + n < echoes.size() && n < max_frame_echoes && fits(difference(echoes[i + n], last), echoes[i + n]))
            last = echoes[i + n++];
        write_frame_echoes(echoes.subspan(i, n));
        i += n;
    }
}

void packed_writer::write_key_echo(const echo_record& e)
{
    std::array<word, 3> body{};
    tessel::packed_key_echo v(body.data(), body.data() + 3);
    v.set_range(e.range);
    v.set_amplitude(e.amplitude);
    v.set_reflectance(e.reflectance);
    v.set_echo_flags(e.echo_flags);
    v.set_deviation(static_cast<std::uint16_t>(e.deviation));
    headers_.write(out_, type::packed_key_echo, body);
    echo_ = e;
    have_echo_ = true;
}

void packed_writer::write_frame_echoes(std::span<const echo_record> echoes)
{
    std::array<word, 2 * max_frame_echoes> body{};
    const std::size_t words = 2 * echoes.size();
    tessel::packed_frame_echo v(body.data(), body.data() + words);
    const auto seq = v.echoes();
    for (std::size_t k = 0; k < echoes.size(); ++k) {
        const echo_delta d = difference(echoes[k], echo_);
        const auto e = seq[k];
        e.set_range_delta(static_cast<std::int32_t>(d.range));
        e.set_amplitude_delta(static_cast<std::int16_t>(d.amplitude));
        e.set_reflectance_delta(static_cast<std::int16_t>(d.reflectance));
        e.set_echo_flags(static_cast<std::uint8_t>(echoes[k].echo_flags));
        e.set_deviation_delta(static_cast<std::int16_t>(d.deviation));
        echo_ = echoes[k];
    }
    headers_.write(out_, type::packed_frame_echo, std::span<const word>(body.data(), words));
}

} // namespace tervox_sim
