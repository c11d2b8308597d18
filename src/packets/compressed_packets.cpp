#include "packets/compressed_packets.h"

#include "base/tessel_exception.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>

namespace tessel {

compressed_packets::compressed_packets() = default;

void compressed_packets::on_packed_key_laser_shot_2angles(const packed_key_laser_shot_2angles& packet)
{
    require_kind(shot_kind::plain);
    try_older_versions = false;
    if (passes_shot(true)) return;
    shot_ = {packet.systime(), packet.line_angle(), packet.frame_angle()};
    queue_shot(packet.echo_count());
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
    queue_radiation_shot(packet.echo_count());
    deliver();
    try_older_versions = false;
    if (leftover_shots_ + leftover_echoes_ != 0) report_leftovers();
}

void compressed_packets::on_packed_frame_laser_shot_2angles(const packed_frame_laser_shot_2angles& packet)
{
    require_kind(shot_kind::plain);
    try_older_versions = false;
    if (passes_shot(false)) return;
    expand_frame(packet, &compressed_packets::queue_shot);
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
    expand_frame(packet, &compressed_packets::queue_radiation_shot);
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
    for (std::size_t k = 0; k < echoes.size(); ++k) {
        const auto e = echoes[k];
        echo_ = packed::advanced(
            echo_, {e.range_delta(), e.amplitude_delta(), e.reflectance_delta(), e.deviation_delta()}, e.echo_flags());
        queue_echo();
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

void compressed_packets::require_kind(shot_kind required)
{
    if (kind_ == shot_kind::none) kind_ = required;
    if (kind_ != required) TESSEL_THROW("Unexpected type of compressed packet!");
}

template <class Frame>
void compressed_packets::expand_frame(const Frame& packet, void (compressed_packets::*queue)(std::uint32_t))
{
    // The first shot moves by the frame's steps alone.
    const packed::shot_move step{packet.systime_step(), packet.line_step(), packet.frame_step()};
    shot_ = packed::advanced(shot_, step);
    (this->*queue)(packet.first_echo_count());
    const auto shots = packet.shots();
    for (std::size_t k = 0; k < shots.size(); ++k) {
        const auto shot = shots[k];
        if (shot.systime_delta() == packed::end_of_shots) break;
        shot_ = packed::advanced(shot_, step, {shot.systime_delta(), shot.line_delta(), shot.frame_delta()});
        (this->*queue)(shot.echo_count());
    }
}

void compressed_packets::queue_shot(std::uint32_t echo_count)
{
    shots_.push({shot_.systime, shot_.line_angle, shot_.frame_angle, echo_count});
}

void compressed_packets::queue_radiation_shot(std::uint32_t echo_count)
{
    radiation_shots_.push({shot_.systime, shot_.line_angle, shot_.frame_angle, radiation_, echo_count});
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
    echoes_.push(echo_);
}

void compressed_packets::on_shots_queued() {}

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
    if (!deliver_owed_echoes()) return;
    while (!shots.empty()) {
        if constexpr (std::is_same_v<Queue, ring_queue<shot_record>>)
            if (takes_shot_runs() && hand_over_run()) continue;
        on_shots_queued();
        // Taken off the queue before the handlers run, so a throwing handler
        // cannot have the shot delivered twice.
        const auto shot = shots.front();
        shots.pop();
        pending_echoes_ = shot.echo_count;
        hand_over(shot);
        if (!deliver_owed_echoes()) return;
    }
}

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

laser_shot_2angles compressed_packets::shot_packet(const shot_record& shot, word* body)
{
    std::fill_n(body, 3, 0u);
    const laser_shot_2angles two_angles(body, body + 3);
    two_angles.set_systime(shot.systime);
    two_angles.set_line_angle(shot.line_angle);
    two_angles.set_frame_angle(shot.frame_angle);
    return two_angles;
}

echo compressed_packets::echo_packet(const echo_record& e, word* body)
{
    std::fill_n(body, 3, 0u);
    const echo view(body, body + 3);
    view.set_range(static_cast<std::int32_t>(e.range));
    view.set_amplitude(e.amplitude);
    view.set_reflectance(static_cast<std::int16_t>(e.reflectance));
    view.set_echo_flags(e.echo_flags);
    view.set_deviation(static_cast<std::int16_t>(e.deviation));
    return view;
}

void compressed_packets::hand_over(const shot_record& shot)
{
    word body[3];
    const laser_shot_2angles two_angles = shot_packet(shot, body);
    // The older layouts are prefixes of this one: the same words carry their fields.
    on_laser_shot_2angles(two_angles);
    on_laser_shot_1angle(laser_shot_1angle(body, body + 2));
    on_laser_shot(laser_shot(body, body + 1));
}

bool compressed_packets::hand_over_run()
{
    std::size_t shots = 0, echoes = 0;
    while (shots < std::min(shots_.size(), plain_shot_run::max_shots)) {
        const std::size_t with_next = echoes + shots_[shots].echo_count;
        if (with_next > std::min(echoes_.size(), plain_shot_run::max_echoes)) break;
        echoes = with_next;
        ++shots;
    }
    if (shots < 2) return false;

    if (!run_) run_ = std::make_unique<run_storage>();
    plain_shot_run& run = run_->run;
    // Taken off the queues before the handlers run, as one by one.
    word* body = run_->words;
    std::size_t e = 0;
    for (std::size_t i = 0; i < shots; ++i) {
        const shot_record shot = shots_.front();
        shots_.pop();
        run.shots[i] = shot_packet(shot, body).body_begin();
        body += 3;
        for (std::uint32_t k = 0; k < shot.echo_count; ++k, ++e) {
            run.echoes[e] = echo_packet(echoes_.front(), body).body_begin();
            echoes_.pop();
            body += 3;
        }
        run.echoes_end[i] = static_cast<std::uint16_t>(e);
    }
    run.shot_count = shots;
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
    on_laser_shot_2angles_rad(rad);
}

void compressed_packets::hand_over(const echo_record& e)
{
    word body[3];
    on_echo(echo_packet(e, body));
}

} // namespace tessel
