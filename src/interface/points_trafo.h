#pragma once
// Point clouds of the point and job streams: each target becomes a point, and a
// frame_stop packet marks the end of a frame for the next read to report. While a
// read's arrays are open as the window, points go straight into them; the points
// beyond its room wait in the queue.

#include "interface/point_queue.h"
#include "interface/point_record.h"
#include "pointcloud/pointcloud.h"

#include <algorithm>
#include <cstdint>

namespace tessel {

class point_buffering_trafo : public pointcloud {
public:
    // none_as_bit4: a none target (echo position 4) sets flag bit 4 (point stream) or nothing (job stream).
    point_buffering_trafo(bool sync_to_pps, bool none_as_bit4);

    void on_frame_stop(const frame_stop& packet) override;

    bool end_of_frame = false;
    point_queue points;
    // Points the stream's reads have handed out.
    std::uint64_t delivered = 0;

    // Points made since the stream opened, those in the window included.
    std::uint64_t points_made() const noexcept { return made_ + (window_.filled - window_.opened_at); }
    // Where among the points made the frame that end_of_frame reports ended: the
    // points made before the first frame_stop since the last report.
    std::uint64_t frame_end_mark() const noexcept { return frame_end_mark_; }

    // Points from now on go into the arrays (all non-null) from index `filled` up to
    // `size`, while the queue is empty.
    void open_window(float* xyz, point_attributes* attributes, std::uint64_t* timestamps, std::uint32_t filled,
                     std::uint32_t size) noexcept;
    // The index after the last point written to the window.
    std::uint32_t window_filled() const noexcept { return window_.filled; }
    // Moves the window's points from index `from` on to the front of the queue: the
    // points of a packet whose handling failed wait for the next read.
    void requeue_window_since(std::uint32_t from);
    void close_window() noexcept
    {
        made_ += window_.filled - window_.opened_at;
        window_ = {};
    }
    // The room left in the window.
    std::uint32_t window_room() const noexcept { return window_.size - window_.filled; }

    // The first `shots` shots of a run of plain shot packets (see pointcloud::take_plain_shots).
    void take_plain_shots(const plain_shot_run& run, std::size_t shots);
    void take_plain_shots(const queued_shot_run& run, std::size_t shots);

protected:
    void on_target(std::uint32_t echo_position) override { write_point(last_target(), echo_position); }
    // Packed shots go into the arrays a run at a time; into the queue one by one.
    bool takes_shot_runs() const override { return window_.xyz != nullptr; }
    void on_shot_run(const queued_shot_run& run) override { take_plain_shots(run, run.shot_count); }

private:
    struct point_window {
        float* xyz = nullptr;
        point_attributes* attributes = nullptr;
        std::uint64_t* timestamps = nullptr;
        std::uint32_t filled = 0;
        std::uint32_t size = 0;
        std::uint32_t opened_at = 0;
    };

    // The first `count` targets of a shot with `echoes` echo packets, from their bodies,
    // as write_point writes them.
    // Bodies: indexed by k, the body of the shot's k-th echo.
    template <class Bodies>
    void write_points(const shot_targets& shot, Bodies bodies, std::size_t count, std::size_t echoes);
    // The target as a point, into the window while it has room, else into the queue.
    void write_point(const target& t, std::uint32_t echo_position)
    {
        std::uint32_t flags = echo_position_flags(echo_position, none_as_bit4_);
        flags |= t.echo_flag0 ? TERVOX_FLAG_ECHO_FLAG0 : 0u;
        flags |= t.echo_flag2 ? TERVOX_FLAG_ECHO_FLAG2 : 0u;
        flags |= t.sw_echo ? TERVOX_FLAG_SOFTWARE_ECHO : 0u;
        if (sync_to_pps()) flags |= TERVOX_FLAG_PPS_TIME | (t.pps_locked ? TERVOX_FLAG_PPS_LOCKED : 0u);
        flags |= (t.facet % 4) << TERVOX_FLAG_FACET_SHIFT;
        const point_attributes attributes{t.amplitude, t.reflectance, deviation_bits(t.deviation),
                                          static_cast<std::uint16_t>(flags), t.temperature};
        const std::uint64_t time = time_in_nanoseconds(t.time);
        if (window_.filled < window_.size) {
            const std::size_t i = window_.filled++;
            float* const xyz = window_.xyz + 3 * i;
            xyz[0] = t.x;
            xyz[1] = t.y;
            xyz[2] = t.z;
            window_.attributes[i] = attributes;
            window_.timestamps[i] = time;
        } else {
            points.push_back({t.x, t.y, t.z, attributes, time});
            ++made_;
        }
    }

    bool none_as_bit4_;
    point_window window_;
    // Points made outside the open window (the queue's, and those of windows closed).
    std::uint64_t made_ = 0;
    std::uint64_t frame_end_mark_ = 0;
};

template <class Bodies>
inline void point_buffering_trafo::write_points(const shot_targets& shot, Bodies bodies, std::size_t count,
                                                std::size_t echoes)
{
    // What write_point makes of each target, with what its shot gives made once.
    std::uint32_t shot_flags = (shot.facet % 4) << TERVOX_FLAG_FACET_SHIFT;
    if (sync_to_pps()) shot_flags |= TERVOX_FLAG_PPS_TIME | (shot.pps_locked ? TERVOX_FLAG_PPS_LOCKED : 0u);
    const std::uint64_t time = time_in_nanoseconds(shot.time);
    // The echo position is flag bits 0-1 as it is (echo_position_flags).
    const auto attributes_of = [&](const basic_buffer::word* body, std::uint32_t position) {
        const std::uint32_t echo_flags = shot_targets::echo_flags(body);
        // Bits 0 and 2 of the echo's flags to TERVOX_FLAG_ECHO_FLAG0 and TERVOX_FLAG_ECHO_FLAG2.
        static_assert(TERVOX_FLAG_ECHO_FLAG0 == 1u << 2 && TERVOX_FLAG_ECHO_FLAG2 == 1u << 3);
        const std::uint32_t flags = shot_flags | position | (echo_flags & 0x1u) << 2 | (echo_flags & 0x4u) << 1;
        return point_attributes{shot.amplitude(body), shot.reflectance(body), shot_targets::deviation(body),
                                static_cast<std::uint16_t>(flags), shot.temperature};
    };

    std::size_t k = 0;
    std::uint32_t position = shot_targets::echo_position(0, echoes);
    const std::size_t direct = std::min<std::size_t>(count, window_room());
    if (direct != 0) {
        const std::size_t at = window_.filled;
        float* const xyz = window_.xyz + 3 * at;
        point_attributes* const attributes = window_.attributes + at;
        std::uint64_t* const timestamps = window_.timestamps + at;
        for (; k < direct; ++k) {
            const basic_buffer::word* body = bodies[k];
            shot.position(body, xyz + 3 * k);
            attributes[k] = attributes_of(body, position);
            timestamps[k] = time;
            position = shot_targets::echo_position_after(k, echoes);
        }
        window_.filled += static_cast<std::uint32_t>(direct);
    }
    for (; k < count; ++k) {
        const basic_buffer::word* body = bodies[k];
        buffered_point p;
        float xyz[3];
        shot.position(body, xyz);
        p.x = xyz[0];
        p.y = xyz[1];
        p.z = xyz[2];
        p.attributes = attributes_of(body, position);
        p.time = time;
        points.push_back(p);
        ++made_;
        position = shot_targets::echo_position_after(k, echoes);
    }
}

// The index in a batch of n points, read after trafo.delivered others, of the first
// point after the frame end that the batch reports.
inline std::uint32_t frame_end_in_batch(const point_buffering_trafo& trafo, std::uint32_t n) noexcept
{
    const std::uint64_t mark = trafo.frame_end_mark();
    if (mark <= trafo.delivered) return 0;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(mark - trafo.delivered, n));
}

// The point stream's one trafo (a none target sets flag bit 4) and each job's of the
// job stream (it does not): final, so that the read engine walks packets through it
// with direct calls.
class stream_trafo final : public point_buffering_trafo {
public:
    stream_trafo(bool sync_to_pps, bool none_as_bit4) : point_buffering_trafo(sync_to_pps, none_as_bit4) {}
};

} // namespace tessel
