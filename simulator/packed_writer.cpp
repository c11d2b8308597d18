/*
 * Turns runs of shots and echoes into key and frame packets by comparing each record with the one
 * before it. shot_ and echo_ hold the last records written and carry over between calls, so a new
 * batch can go straight on with a frame. At each position the writer either emits a key packet or
 * takes the longest run that fits, up to the frame limit. Shot elements correct one step shared by
 * their frame, while echo elements hold the difference from the echo just before.
 */
#include "simulator/packed_writer.h"

#include "packets/packed_steps.h"
#include "packets/packet_views.h"

#include <array>
#include <cstdint>

namespace tervox_sim {
namespace {

namespace type = tessel::type;

using tessel::packed::echo_move;
using shot_step = tessel::packed::shot_move;

// The values as the expander's wrapping state holds them.
tessel::packed::shot_state state_of(const shot_record& s) { return {s.systime, s.line_count, s.frame_count}; }
// Signed values are stored as their unsigned bit patterns, so a reflectance of -300 becomes 65236
// and differences are taken between wrapped values.
tessel::packed::echo_state state_of(const echo_record& e)
{
    return {static_cast<std::uint32_t>(e.range), e.amplitude, static_cast<std::uint16_t>(e.reflectance), e.echo_flags,
            static_cast<std::uint16_t>(e.deviation)};
}

shot_step difference(const shot_record& to, const shot_record& from)
{
    return tessel::packed::difference(state_of(to), state_of(from));
}
echo_move difference(const echo_record& to, const echo_record& from)
{
    return tessel::packed::difference(state_of(to), state_of(from));
}

using tessel::packed::fits_delta;
using tessel::packed::fits_step;
// The flags are passed as a value, not a difference, because a frame echo carries them whole.
bool fits(const echo_move& d, const echo_record& e) { return tessel::packed::fits(d, e.echo_flags); }
bool fits_echo_count(const shot_record& s) { return s.echo_count <= tessel::packed::largest_echo_count; }

} // namespace

// Both references are kept, so the encoder and the headers must outlive the writer.
packed_writer::packed_writer(packet_encoder& out, const packet_headers& headers, bool with_radiation)
    : out_(out), headers_(headers), with_radiation_(with_radiation)
{}

void packed_writer::write_shots(std::span<const shot_record> shots)
{
    std::size_t i = 0;
    while (i < shots.size()) {
        // have_shot_ is tested first because shot_ holds nothing to compare with until a key shot
        // is written. An echo count too large for a frame also takes the key form.
        if (!have_shot_ || key_shot_next_ || !fits_step(difference(shots[i], shot_)) || !fits_echo_count(shots[i])) {
            // A request from key_next covers one shot; the echoes have their own flag, cleared
            // separately.
            key_shot_next_ = false;
            write_key_shot(shots[i]);
            ++i;
        } else {
            // At least one shot is taken, because the test above has shown that shots[i] fits; the
            // loop therefore always advances.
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
        // Without radiation the packet has three words, so the fourth word of body is left out.
        headers_.write(out_, type::packed_key_laser_shot_2angles, std::span<const word>(body.data(), 3));
    }
    shot_ = s;
    have_shot_ = true;
}

std::size_t packed_writer::write_frame_shots(std::span<const shot_record> shots)
{
    // The move from the last written shot to shots[0] becomes the step of the whole frame. With
    // shot_ at systime 100 and shots at 110, 120 and 131, the step is 10 and the two elements
    // carry corrections 0 and 1.
    const shot_step step = difference(shots[0], shot_);
    std::size_t n = 1;
    shot_record last = shots[0];
    while (n < shots.size() && n < max_frame_shots) {
        const shot_record& s = shots[n];
        // Each shot is measured from its direct predecessor, the same way fill computes the
        // corrections, so what passes here fits the narrow casts there.
        if (!fits_delta(difference(s, last), step) || !fits_echo_count(s)) break;
        if (with_radiation_ && s.radiation != shots[0].radiation) break;
        last = s;
        ++n;
    }
    // The first shot lives in the fixed part of the packet, through the step and its echo count;
    // only the shots after it need elements.
    const std::size_t elements = n - 1;
    std::array<word, 2 + max_frame_shots> body{};
    // Generic because the two packet types have different view classes with the same setters. It
    // returns the number of element slots in the body, which can exceed the number filled.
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
        // Two elements use 48 + 32 = 80 bits of three words, so the third slot is spare and gets
        // the end mark. Three elements fill the 96 bits exactly and need none.
        if (fill(v) > elements) v.shots()[elements].set_systime_delta(tessel::packed::end_of_shots);
        headers_.write(out_, type::packed_frame_laser_shot_2angles, std::span<const word>(body.data(), words));
    }
    // The next frame or key test starts from the last shot of this frame, not its first.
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
        // Starts at one because echoes[i] has already passed. last moves along with n, so each
        // echo is tested against its neighbour, as write_frame_echoes will encode it.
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
    // Each echo takes two words. The cap in write_echoes keeps the span within max_frame_echoes
    // and so within this array.
    std::array<word, 2 * max_frame_echoes> body{};
    const std::size_t words = 2 * echoes.size();
    tessel::packed_frame_echo v(body.data(), body.data() + words);
    const auto seq = v.echoes();
    for (std::size_t k = 0; k < echoes.size(); ++k) {
        const echo_move d = difference(echoes[k], echo_);
        const auto e = seq[k];
        e.set_range_delta(static_cast<std::int32_t>(d.range));
        e.set_amplitude_delta(static_cast<std::int16_t>(d.amplitude));
        e.set_reflectance_delta(static_cast<std::int16_t>(d.reflectance));
        e.set_echo_flags(static_cast<std::uint8_t>(echoes[k].echo_flags));
        e.set_deviation_delta(static_cast<std::int16_t>(d.deviation));
        // Moved on inside the loop so that the next difference starts from this echo; after the
        // loop it is the last echo written, ready for the next packet.
        echo_ = echoes[k];
    }
    headers_.write(out_, type::packed_frame_echo, std::span<const word>(body.data(), words));
}

} // namespace tervox_sim
