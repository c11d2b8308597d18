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
    if (!prefetched_.next_are(shots, counts_of)) {
        prefetched_.clear();
        for (std::size_t i = 0; i < run.shot_count; ++i) {
            const auto [line, frame] = counts_of(i);
            expect_shot(line, frame);
        }
        expected_shots_announced();
    }

    // Nothing in the run changes whether targets may be reported.
    const bool reporting = reporting_allowed();
    target t;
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
            // complete_pending_shot, with the last target at hand rather than in the list:
            // a shot of this packet type has no radiation reading, so without echoes it
            // makes no target.
            if (reports_completion() && echoes != 0) report(t, position_at_completion(echoes));
            // end_shot, for a shot known to be pending.
            on_shot_end();
            shot_.pending = false;
            shot_.temperature = std::numeric_limits<float>::quiet_NaN();
        }
        begin_shot();

        // Each echo reports the one before it.
        const std::size_t first = run.echoes_begin(i), end = run.echoes_end[i];
        for (std::size_t e = first; e < end; ++e) {
            if (reporting && e != first) report(t, position_before_next_echo(e - first));
            fill_from_echo(t, values_of(run.echo_at(e)));
        }
        echoes = end - first;
    }
    // The last shot stays pending with its last target, for the next shot packet (or
    // a stop) to complete when it is handled: its points are that packet's.
    if (echoes != 0) target_at(static_cast<std::uint32_t>(echoes - 1)) = t;
    target_count_ = static_cast<std::uint32_t>(echoes);
}

} // namespace tessel
