#include "packets/compressed_packets.h"

#include "base/tessel_exception.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>

namespace tessel {

compressed_packets::compressed_packets() = default;

// The plain bodies' fields fill whole words and half words (layouts.def): each word
// is written once, whole, rather than each field through the bit writer.
static_assert(laser_shot_2angles::fixed_bits == 96 && echo::fixed_bits == 96);

inline void compressed_packets::put_shot(word* body, const packed::shot_state& shot)
{
    // systime, line_angle, frame_angle: 32 bits each.
    body[0] = shot.systime;
    body[1] = shot.line_angle;
    body[2] = shot.frame_angle;
}

inline void compressed_packets::put_echo(word* body, const packed::echo_state& e)
{
    // range (32 bits); amplitude, reflectance; echo_flags, deviation (16 bits each).
    body[0] = e.range;
    body[1] = word{e.amplitude} | word{e.reflectance} << 16;
    body[2] = word{e.echo_flags} | word{e.deviation} << 16;
}

void compressed_packets::on_packed_key_laser_shot_2angles(const packed_key_laser_shot_2angles& packet)
{
    require_kind(shot_kind::plain);
    try_older_versions = false;
    if (passes_shot(true)) return;
    shot_ = {packet.systime(), packet.line_angle(), packet.frame_angle()};
    queue_shot(shot_, packet.echo_count());
    deliver();
    try_older_versions = false;
    if (leftover_shots_ + leftover_echoes_ != 0) report_leftovers();
}

void compressed_packets::on_packed_key_laser_shot_2angles_rad(const packed_key_laser_shot_2angles_rad& packet)
{
    require_kind(shot_kind::with_radiation);
    try_older_versions = false;
    if (passes_shot(true)) return;
    shot_ = {packet.systime(), packet.line_angle(), packet.frame_angle()};
    radiation_ = packet.radiation();
    queue_radiation_shot(shot_, packet.echo_count());
    deliver();
    try_older_versions = false;
    if (leftover_shots_ + leftover_echoes_ != 0) report_leftovers();
}

void compressed_packets::on_packed_frame_laser_shot_2angles(const packed_frame_laser_shot_2angles& packet)
{
    require_kind(shot_kind::plain);
    try_older_versions = false;
    if (passes_shot(false)) return;
    // Room for all of the frame's shots, written straight into the queue's slots.
    shot_record* const slots = shots_.reserve_in_one_piece(packet.shots().size() + 1);
    std::size_t k = 0;
    try {
        expand_frame(packet, [&](const packed::shot_state& shot, std::uint32_t echo_count) {
            shot_record& queued = slots[k++];
            put_shot(queued.body, shot);
            queued.echo_count = echo_count;
        });
    } catch (...) {
        shots_.push_written(k);
        throw;
    }
    shots_.push_written(k);
    deliver();
    try_older_versions = false;
    if (leftover_shots_ + leftover_echoes_ != 0) report_leftovers();
}

void compressed_packets::on_packed_frame_laser_shot_2angles_rad(const packed_frame_laser_shot_2angles_rad& packet)
{
    require_kind(shot_kind::with_radiation);
    try_older_versions = false;
    if (passes_shot(false)) return;
    // Every shot of the frame takes the frame's radiation; the elements' own field is unused.
    radiation_ = packet.radiation();
    expand_frame(packet, [this](const packed::shot_state& shot, std::uint32_t echo_count) {
        queue_radiation_shot(shot, echo_count);
    });
    deliver();
    try_older_versions = false;
    if (leftover_shots_ + leftover_echoes_ != 0) report_leftovers();
}

void compressed_packets::on_packed_key_echo(const packed_key_echo& packet)
{
    try_older_versions = false;
    if (passes_echo(true)) return;
    echo_.range = static_cast<std::uint32_t>(packet.range());
    echo_.amplitude = packet.amplitude();
    echo_.reflectance = static_cast<std::uint16_t>(packet.reflectance());
    echo_.echo_flags = packet.echo_flags();
    echo_.deviation = packet.deviation();
    queue_echo();
    deliver();
    try_older_versions = false;
    if (leftover_shots_ + leftover_echoes_ != 0) report_leftovers();
}

void compressed_packets::on_packed_frame_echo(const packed_frame_echo& packet)
{
    try_older_versions = false;
    if (passes_echo(false)) return;
    const auto echoes = packet.echoes();
    const auto advance = [](packed::echo_state& state, const auto& e) {
        state = packed::advanced(
            state, {e.range_delta(), e.amplitude_delta(), e.reflectance_delta(), e.deviation_delta()}, e.echo_flags());
    };
    if (echoes_.size() + echoes.size() <= max_waiting_echoes) {
        // Room for the whole frame: its echoes go straight into the queue's slots,
        // the state kept apart from them meanwhile.
        echo_record* const slots = echoes_.reserve_in_one_piece(echoes.size());
        std::size_t k = 0;
        packed::echo_state state = echo_;
        for_each_element(packet, echoes, [&](const auto& e) {
            advance(state, e);
            put_echo(slots[k++].body, state);
            return true;
        });
        echoes_.push_written(k);
        echo_ = state;
    } else {
        for (std::size_t k = 0; k < echoes.size(); ++k) {
            advance(echo_, echoes[k]);
            queue_echo();
        }
    }
    deliver();
    try_older_versions = false;
    if (leftover_shots_ + leftover_echoes_ != 0) report_leftovers();
}

void compressed_packets::on_stream_damage()
{
    shots_.clear();
    radiation_shots_.clear();
    echoes_.clear();
    pending_echoes_ = 0;
    awaiting_line_end_ = line_ends_seen_;
    shots_lost_ = true;
    echoes_lost_ = true;
}

void compressed_packets::on_line_end()
{
    const bool first = !line_ends_seen_;
    line_ends_seen_ = true;
    if (!awaiting_line_end_) {
        // Before the first line end, a stream that began inside a line may owe what
        // came before it.
        if (!checks_line_ends_ || first) return;
        const std::size_t shots = queued_shots() + (pending_echoes_ != 0 ? 1 : 0);
        if (shots == 0 && echoes_.empty()) return;
        leftover_shots_ += shots;
        leftover_echoes_ += echoes_.size();
    }
    awaiting_line_end_ = false;
    shots_.clear();
    radiation_shots_.clear();
    echoes_.clear();
    pending_echoes_ = 0;
}

void compressed_packets::report_leftovers()
{
    const std::size_t shots = std::exchange(leftover_shots_, 0);
    const std::size_t echoes = std::exchange(leftover_echoes_, 0);
    TESSEL_THROW("compressed_packets: a line ended with " + std::to_string(shots) + (shots == 1 ? " shot" : " shots") +
                 " short of echoes and " + std::to_string(echoes) + (echoes == 1 ? " echo" : " echoes") +
                 " without a shot: packed packets were lost or repeated; what was left over is dropped");
}

bool compressed_packets::passes_shot(bool key)
{
    if (awaiting_line_end_) return true;
    if (!shots_lost_) return false;
    // A shot key before an echo key would take echoes that belong to shots before it.
    if (!key || (echoes_lost_ && packed_echoes_seen_)) return true;
    shots_lost_ = false;
    return false;
}

bool compressed_packets::passes_echo(bool key)
{
    packed_echoes_seen_ = true;
    if (awaiting_line_end_) return true;
    if (key && echoes_lost_) {
        // Without line ends: the echoes queued since the damage belong to shots that were passed over.
        echoes_.clear();
        echoes_lost_ = false;
        return false;
    }
    return echoes_lost_;
}

// The first shot packet fixes the kind, and a shot packet of the other kind then throws. Echo
// packets do not come through here, so they can arrive before the kind is known.
void compressed_packets::require_kind(shot_kind required)
{
    if (kind_ == shot_kind::none) kind_ = required;
    if (kind_ != required) TESSEL_THROW("Unexpected type of compressed packet!");
}

template <class Frame, class Queue>
void compressed_packets::expand_frame(const Frame& packet, Queue queue)
{
    const packed::shot_move step{packet.systime_step(), packet.line_step(), packet.frame_step()};
    const auto shots = packet.shots();
    // The state is kept apart from the queue's slots while the frame is expanded.
    packed::shot_state state = shot_;
    try {
        // The first shot moves by the frame's steps alone.
        state = packed::advanced(state, step);
        queue(state, packet.first_echo_count());
        for_each_element(packet, shots, [&](const auto& shot) {
            if (shot.systime_delta() == packed::end_of_shots) return false;
            state = packed::advanced(state, step, {shot.systime_delta(), shot.line_delta(), shot.frame_delta()});
            queue(state, shot.echo_count());
            return true;
        });
    } catch (...) {
        shot_ = state;
        throw;
    }
    shot_ = state;
}

void compressed_packets::queue_shot(const packed::shot_state& state, std::uint32_t echo_count)
{
    shots_.reserve_more(1);
    shot_record& shot = shots_.push_reserved();
    put_shot(shot.body, state);
    shot.echo_count = echo_count;
}

void compressed_packets::queue_radiation_shot(const packed::shot_state& state, std::uint32_t echo_count)
{
    radiation_shots_.push({state.systime, state.line_angle, state.frame_angle, radiation_, echo_count});
}

// Echoes may come before the shots that own them, but not more than several of
// the longest packets can carry: beyond that no shot is coming for them, and a
// stream of nothing but echoes would otherwise fill all memory.
void compressed_packets::queue_echo()
{
    if (echoes_.size() == max_waiting_echoes) {
        echoes_ = ring_queue<echo_record>();
        TESSEL_THROW("compressed_packets: more than " + std::to_string(max_waiting_echoes) +
                     " echoes wait for a shot, dropped");
    }
    echoes_.reserve_more(1);
    put_echo(echoes_.push_reserved().body, echo_);
}

void compressed_packets::on_shots_queued() {}

// Only the queue of the current kind needs draining, since require_kind keeps the other one empty.
void compressed_packets::deliver()
{
    switch (kind_) {
    case shot_kind::plain:
        deliver_shots(shots_);
        break;
    case shot_kind::with_radiation:
        deliver_shots(radiation_shots_);
        break;
    case shot_kind::none:
        break; // echoes wait for the first shot
    }
}

template <class Queue>
void compressed_packets::deliver_shots(Queue& shots)
{
    // Echoes still owed to a shot from an earlier call go first; starting another shot before them
    // would give its handlers the wrong echoes.
    if (!deliver_owed_echoes()) return;
    while (!shots.empty()) {
        if constexpr (std::is_same_v<Queue, ring_queue<shot_record>>)
            if (takes_shot_runs() && hand_over_run()) continue;
        on_shots_queued();
        // Taken off the queue before the handlers run, so a throwing handler
        // cannot have the shot delivered twice.
        const auto shot = shots.front();
        shots.pop();
        // Set before the handlers run: if one throws, the shot's echoes are still owed to it and
        // do not slip to the next shot.
        pending_echoes_ = shot.echo_count;
        hand_over(shot);
        if (!deliver_owed_echoes()) return;
    }
}

// Hands over the current shot's remaining echoes. False means that the queue ran dry;
// pending_echoes_ then keeps the rest of the count for the next call.
bool compressed_packets::deliver_owed_echoes()
{
    while (pending_echoes_ > 0) {
        if (echoes_.empty()) return false; // the rest arrives in a later packet
        const echo_record echo = echoes_.front();
        echoes_.pop();
        --pending_echoes_;
        hand_over(echo);
    }
    return true;
}

void compressed_packets::hand_over(const shot_record& shot)
{
    // A copy: the shot's slot is free once it is off the queue.
    word body[3] = {shot.body[0], shot.body[1], shot.body[2]};
    const laser_shot_2angles two_angles(body, body + 3);
    // The older layouts are prefixes of this one: the same words carry their fields.
    on_laser_shot_2angles(two_angles);
    on_laser_shot_1angle(laser_shot_1angle(body, body + 2));
    on_laser_shot(laser_shot(body, body + 1));
}

bool compressed_packets::hand_over_run()
{
    static_assert(sizeof(shot_record) == queued_shot_run::shot_stride * sizeof(word) &&
                      sizeof(echo_record) == queued_shot_run::echo_stride * sizeof(word),
                  "the run reads the bodies where the slots hold them");
    if (!run_) run_ = std::make_unique<queued_shot_run>();
    queued_shot_run& run = *run_;
    // The run is made as far as the queues and its bounds allow, of slots in one piece
    // (the rest follows in the next run); it is handed over when it holds more than
    // one shot.
    const std::size_t shot_limit = std::min(shots_.size_in_one_piece(), queued_shot_run::max_shots);
    const std::size_t echo_limit = std::min(echoes_.size_in_one_piece(), queued_shot_run::max_echoes);
    const shot_record* const shot_slots = &shots_.front();
    std::size_t shots = 0, echoes = 0;
    for (; shots < shot_limit; ++shots) {
        const std::size_t with_next = echoes + shot_slots[shots].echo_count;
        if (with_next > echo_limit) break;
        echoes = with_next;
        run.echoes_end[shots] = static_cast<std::uint16_t>(echoes);
    }
    if (shots < 2) return false;
    run.shot_count = shots;
    run.shot_bodies = const_cast<word*>(shot_slots->body);
    // Shots without echoes may come before the echo queue has slots.
    run.echo_bodies = echoes == 0 ? nullptr : const_cast<word*>(echoes_.front().body);
    // Taken off the queues before the handlers run, as one by one; the slots keep
    // their bodies while the run is handled, since nothing is queued meanwhile.
    shots_.pop(shots);
    echoes_.pop(echoes);
    pending_echoes_ = 0;
    on_shot_run(run);
    return true;
}

void compressed_packets::hand_over(const radiation_shot_record& shot)
{
    word body[4] = {};
    const laser_shot_2angles_rad rad(body, body + 4);
    rad.set_systime(shot.systime);
    rad.set_line_angle(shot.line_angle);
    rad.set_frame_angle(shot.frame_angle);
    rad.set_radiation(shot.radiation);
    // Unlike a plain shot, this one is offered under a single type.
    on_laser_shot_2angles_rad(rad);
}

void compressed_packets::hand_over(const echo_record& e)
{
    word body[3] = {e.body[0], e.body[1], e.body[2]};
    on_echo(echo(body, body + 3));
}

} // namespace tessel
