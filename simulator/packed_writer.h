#pragma once
// Writes shots and echoes in the packed form: a key packet carries absolute values,
// a frame packet steps that apply to every shot of the frame with small per-shot
// corrections, or per-echo differences. Each frame packet runs as long as the
// differences fit its fields (and, with radiation, the radiation stays the same);
// a value that no step can reach gets a key packet. The writer keeps the running
// state exactly as the reader's expander rebuilds it.

#include "simulator/packet_encoder.h"
#include "simulator/packet_headers.h"
#include "simulator/shot_records.h"

#include <span>

namespace tervox_sim {

class packed_writer {
public:
    static constexpr std::size_t max_frame_shots = 64;
    static constexpr std::size_t max_frame_echoes = 64;

    packed_writer(packet_encoder& out, const packet_headers& headers, bool with_radiation);

    // Write the echoes of a batch of shots before the shots, so that every shot
    // finds its echoes queued when the reader expands it.
    void write_echoes(std::span<const echo_record> echoes);
    void write_shots(std::span<const shot_record> shots);
    // The next echoes and shots written begin with key packets: at each line start,
    // so that a reader that lost its state to damage finds it again within a line.
    void key_next() { key_echo_next_ = key_shot_next_ = true; }

private:
    void write_key_shot(const shot_record& s);
    // Writes the frame that starts with shots[0]; returns the number of shots it holds.
    std::size_t write_frame_shots(std::span<const shot_record> shots);
    void write_key_echo(const echo_record& e);
    void write_frame_echoes(std::span<const echo_record> echoes);

    packet_encoder& out_;
    const packet_headers& headers_;
    bool with_radiation_;
    bool have_shot_ = false;
    shot_record shot_; // the last shot written
    bool have_echo_ = false;
    echo_record echo_{}; // the last echo written
    bool key_echo_next_ = false;
    bool key_shot_next_ = false;
};

} // namespace tervox_sim
