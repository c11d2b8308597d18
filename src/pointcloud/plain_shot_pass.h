#pragma once
// A run of plain shot packets and their echo packets handled in one pass rather than
// packet by packet: the beams of all its shots are computed together, and each
// target goes to its report without the target list in between. The points, times,
// events and state are those of the handlers.

#include "packets/packet_views.h"
#include "packets/plain_shot_run.h"
#include "pointcloud/pointcloud.h"
#include "pointcloud/prefetched_beams.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace tessel {

static_assert(prefetched_beams::capacity >= plain_shot_run::max_shots, "a run's beams are computed together");

template <class Run, class Report>
void pointcloud::take_plain_shots(const Run& run, std::size_t shots, Report&& report)
{
    // The beams of shots looked ahead at are used when they are the run's.
    const auto counts_of = [&run](std::size_t i) {
        const laser_shot_2angles s = run.shot(i);
        return std::pair{s.line_angle(), s.frame_angle()};
    };
    // Those looked ahead at that are the run's first are kept when the others are
    // computed (the look ahead holds no more shots than a run: it may well have
    // begun with the shot before).
    if (!prefetched_.next_are(shots, counts_of)) prefetched_.make_next(run.shot_count, counts_of, instrument_);

    // Nothing in the run changes whether targets may be reported. A shot of this
    // packet type has no radiation reading, so without echoes it makes no target.
    const bool reporting = reporting_allowed();
    std::size_t echoes = 0;
    for (std::size_t i = 0; i < shots; ++i) {
        // The handlers of the packet's version walk, newest type first, store its
        // fields; then it completes the shot before it.
        const laser_shot_2angles s = run.shot(i);
        shot_.frame_angle_count = s.frame_angle();
        shot_.line_angle_count = s.line_angle();
        shot_.systime = s.systime();
        if (i == 0) {
            complete_pending_shot();
        } else {
            // end_shot, for a shot known to be pending; its targets are written.
            on_shot_end();
            shot_.pending = false;
            shot_.temperature = std::numeric_limits<float>::quiet_NaN();
        }
        const beam* const prefetched = begin_shot();

        // Each echo reports the one before it, and the next shot packet the last: all
        // of a shot's targets are known once its echoes are, so they are written at
        // once. The last shot's last target waits for the packet that completes it.
        const std::size_t first = run.echoes_begin(i), end = run.echoes_end[i];
        echoes = end - first;
        const bool completed = i + 1 < shots;
        const bool last_reported = completed && reports_completion();
        if (reporting && echoes != 0) {
            const std::size_t written = last_reported ? echoes : echoes - 1;
            if (written != 0) report(targets_of_shot(prefetched), run.echo_bodies_from(first), written, echoes);
        }
        if (!completed && echoes != 0)
            fill_from_echo(target_at(static_cast<std::uint32_t>(echoes - 1)), values_of(run.echo_at(end - 1)));
    }
    // The last shot stays pending with its last target, for the next shot packet (or
    // a stop) to complete when it is handled: its points are that packet's.
    target_count_ = static_cast<std::uint32_t>(echoes);
}

} // namespace tessel
