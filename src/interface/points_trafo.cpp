/*
 * Counts the points a stream makes and marks where a frame ends among them, while shots become
 * points in a read's open window or the queue and failed packets' points move from one to the
 * other.
 */
#include "interface/points_trafo.h"

#include "pointcloud/plain_shot_pass.h"

#include <vector>

namespace tessel {

point_buffering_trafo::point_buffering_trafo(bool sync_to_pps, bool none_as_bit4)
    : basic_packets(), pointcloud(sync_to_pps), none_as_bit4_(none_as_bit4)
{}

void point_buffering_trafo::on_frame_stop(const frame_stop& packet)
{
    // Frame ends that no read has reported yet end one frame, where the first did.
    if (!end_of_frame) frame_end_mark_ = points_made();
    // The mark is taken before this call, so points added here fall after the frame end: with 100
    // made before, it stays 100.
    pointcloud::on_frame_stop(packet); // completes the pending shot, which may add points
    end_of_frame = true;
}

void point_buffering_trafo::take_plain_shots(const plain_shot_run& run, std::size_t shots)
{
    pointcloud::take_plain_shots(run, shots,
                                 [this](const shot_targets& shot, basic_buffer::word* const* bodies, std::size_t count,
                                        std::size_t echoes) { write_points(shot, bodies, count, echoes); });
}

void point_buffering_trafo::take_plain_shots(const queued_shot_run& run, std::size_t shots)
{
    pointcloud::take_plain_shots(run, shots,
                                 [this](const shot_targets& shot, queued_shot_run::strided_bodies bodies,
                                        std::size_t count,
                                        std::size_t echoes) { write_points(shot, bodies, count, echoes); });
}

void point_buffering_trafo::open_window(float* xyz, point_attributes* attributes, std::uint64_t* timestamps,
                                        std::uint32_t filled, std::uint32_t size) noexcept
{
    // opened_at starts at `filled`, so points already in the arrays are not counted a second time.
    window_ = {xyz, attributes, timestamps, filled, size, filled};
}

// Needs opened_at <= from <= filled. points_made() stays the same: opened at 0 with 5 filled, 10
// made outside and from = 3, two points move, leaving 12 + 3 = 15.
void point_buffering_trafo::requeue_window_since(std::uint32_t from)
{
    std::vector<buffered_point> written;
    for (std::uint32_t i = from; i < window_.filled; ++i) {
        buffered_point p;
        p.x = window_.xyz[3 * static_cast<std::size_t>(i)];
        p.y = window_.xyz[3 * static_cast<std::size_t>(i) + 1];
        p.z = window_.xyz[3 * static_cast<std::size_t>(i) + 2];
        p.attributes = window_.attributes[i];
        p.time = window_.timestamps[i];
        written.push_back(p);
    }
    // The queue takes points only once the window is full, so the window's are older and go in
    // front.
    points.push_front(written);
    made_ += window_.filled - from;
    window_.filled = from;
}

} // namespace tessel
