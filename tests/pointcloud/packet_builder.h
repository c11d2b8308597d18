#pragma once
// Hand-made packets for handler tests: the words of one packet (long header, body)
// written through the packet's own view, ready for dispatch.

#include "packets/basic_packets.h"
#include "packets/catalogue.h"
#include "wire/stream_words.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace cloud_test {

using tessel::word;

// The words of one packet of the view's type with a long header (start word low
// byte 255, then id and version) and a zeroed body of body_words words.
class packet_words {
public:
    packet_words(unsigned type_index, std::size_t body_words) : words_(2 + body_words, 0)
    {
        const tessel::id_version iv = tessel::catalogue_entry(type_index);
        words_[0] = tessel::long_start_word;
        words_[1] = iv.id << 16 | iv.version;
    }

    // Another version of the same id in the header, for version walk tests.
    packet_words& with_version(std::uint32_t version)
    {
        words_[1] = (words_[1] & 0xFFFF0000u) | version;
        return *this;
    }

    word* body() { return words_.data() + 2; }
    word* end() { return words_.data() + words_.size(); }
    void dispatch_to(tessel::basic_packets& consumer) { consumer.dispatch(words_.data(), end()); }

private:
    std::vector<word> words_;
};

// A packet whose fields the caller sets through its view; the body has room for the
// fixed part and `elements` elements of its sequence.
template <class View, class Fill>
packet_words make_packet(Fill fill, std::size_t elements = 0)
{
    const std::size_t bits = View::fixed_bits + elements * View::sequence_element_bits;
    packet_words p(View::type_index, (bits + 31) / 32);
    fill(View(p.body(), p.end()));
    return p;
}

template <class View>
packet_words make_packet(std::size_t elements = 0)
{
    return make_packet<View>([](const View&) {}, elements);
}

// The fields of one shot of a packed frame of shots.
struct frame_shot {
    int systime_delta;
    int line_delta;
    int frame_delta;
    unsigned echo_count;
};

// A packed frame of shots (plain or with radiation) with its elements; a spare
// element slot in the last word holds the end element.
template <class View>
packet_words make_shot_frame(unsigned systime_step, unsigned first_echo_count, int line_step, int frame_step,
                             const std::vector<frame_shot>& shots, std::uint16_t radiation = 0)
{
    const std::size_t bits = View::fixed_bits + shots.size() * View::sequence_element_bits;
    packet_words p(View::type_index, (bits + 31) / 32);
    const View v(p.body(), p.end());
    v.set_systime_step(static_cast<std::uint8_t>(systime_step));
    v.set_first_echo_count(static_cast<std::uint8_t>(first_echo_count));
    v.set_line_step(static_cast<std::int16_t>(line_step));
    v.set_frame_step(static_cast<std::int16_t>(frame_step));
    if constexpr (requires { v.set_radiation(radiation); }) v.set_radiation(radiation);
    const auto seq = v.shots();
    for (std::size_t k = 0; k < seq.size(); ++k) {
        const auto e = seq[k];
        if (k >= shots.size()) {
            e.set_systime_delta(-2);
            continue;
        }
        e.set_systime_delta(static_cast<std::int8_t>(shots[k].systime_delta));
        e.set_line_delta(static_cast<std::int8_t>(shots[k].line_delta));
        e.set_frame_delta(static_cast<std::int8_t>(shots[k].frame_delta));
        e.set_echo_count(static_cast<std::uint8_t>(shots[k].echo_count));
    }
    return p;
}

// The differences of one echo of a packed frame of echoes.
struct frame_echo {
    int range_delta;
    int amplitude_delta;
    int reflectance_delta;
    unsigned echo_flags;
    int deviation_delta;
};

template <class View>
packet_words make_echo_frame(const std::vector<frame_echo>& echoes)
{
    packet_words p = make_packet<View>(echoes.size());
    const View v(p.body(), p.end());
    const auto seq = v.echoes();
    for (std::size_t k = 0; k < echoes.size(); ++k) {
        const auto e = seq[k];
        e.set_range_delta(echoes[k].range_delta);
        e.set_amplitude_delta(static_cast<std::int16_t>(echoes[k].amplitude_delta));
        e.set_reflectance_delta(static_cast<std::int16_t>(echoes[k].reflectance_delta));
        e.set_echo_flags(static_cast<std::uint8_t>(echoes[k].echo_flags));
        e.set_deviation_delta(static_cast<std::int16_t>(echoes[k].deviation_delta));
    }
    return p;
}

} // namespace cloud_test
