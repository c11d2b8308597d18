#pragma once
// A run of plain shot packets (laser_shot_2angles), each followed by its echo packets
// (echo), gathered to be handled in one pass: from the words of a stream, or made
// from packed shots and echoes.

#include "packets/basic_buffer.h"
#include "packets/packet_views.h"

#include <cstddef>
#include <cstdint>

namespace tessel {

// The bodies of the packets of a run, each holding exactly its type's fixed part.
struct plain_shot_run {
    // Start word and body: both packet types hold three words.
    static constexpr std::size_t packet_words = 4;
    static_assert(laser_shot_2angles::fixed_bits == 32 * (packet_words - 1));
    static_assert(echo::fixed_bits == 32 * (packet_words - 1));
    static constexpr std::size_t max_shots = 64;
    static constexpr std::size_t max_echoes = 4 * max_shots;

    basic_buffer::word* shots[max_shots];
    // Shot i's echoes are echoes[echoes_begin(i), echoes_end[i]); echoes_begin(shot_count) is their number.
    std::uint16_t echoes_end[max_shots];
    basic_buffer::word* echoes[max_echoes];
    std::size_t shot_count = 0;

    std::size_t echoes_begin(std::size_t shot) const { return shot == 0 ? 0 : echoes_end[shot - 1]; }
    // Takes the last packet, a shot or an echo, out of the run (which holds one).
    void drop_last_packet()
    {
        if (echoes_end[shot_count - 1] == echoes_begin(shot_count - 1))
            --shot_count;
        else
            --echoes_end[shot_count - 1];
    }
    laser_shot_2angles shot(std::size_t i) const { return {shots[i], shots[i] + 3}; }
    echo echo_at(std::size_t i) const { return {echoes[i], echoes[i] + 3}; }
    // The bodies of the echoes from `first` on: element k is echo first + k's.
    basic_buffer::word* const* echo_bodies_from(std::size_t first) const { return &echoes[first]; }
};

// The same run made of packed shots and echoes, read where they lie in the slots of
// the queues that hold their bodies: a shot's body begins every 4 words (its echo
// count follows it), an echo's every 3.
struct queued_shot_run {
    static constexpr std::size_t max_shots = plain_shot_run::max_shots;
    static constexpr std::size_t max_echoes = plain_shot_run::max_echoes;
    static constexpr std::size_t shot_stride = 4;
    static constexpr std::size_t echo_stride = 3;

    basic_buffer::word* shot_bodies = nullptr;
    basic_buffer::word* echo_bodies = nullptr;
    std::uint16_t echoes_end[max_shots];
    std::size_t shot_count = 0;

    std::size_t echoes_begin(std::size_t shot) const { return shot == 0 ? 0 : echoes_end[shot - 1]; }
    laser_shot_2angles shot(std::size_t i) const
    {
        basic_buffer::word* b = shot_bodies + shot_stride * i;
        return {b, b + 3};
    }
    echo echo_at(std::size_t i) const
    {
        basic_buffer::word* b = echo_bodies + echo_stride * i;
        return {b, b + 3};
    }
    // The bodies of the echoes from `first` on, indexed as plain_shot_run's are.
    struct strided_bodies {
        basic_buffer::word* first;
        basic_buffer::word* operator[](std::size_t k) const
        {
            basic_buffer::word* body = first + echo_stride * k;
#if defined(__GNUC__)
            // The stride is hidden from the optimiser: a loop over a shot's few echoes
            // made into a vector loop checks its arrays for overlap first, which costs
            // more (some 100 instructions a shot) than the loop itself.
            asm("" : "+r"(body));
#endif
            return body;
        }
    };
    strided_bodies echo_bodies_from(std::size_t first) const { return {echo_bodies + echo_stride * first}; }
};

} // namespace tessel
