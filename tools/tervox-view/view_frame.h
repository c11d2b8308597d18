#pragma once
// One frame of a stream as the page receives it: the points kept of the frame,
// thinned out to a budget, and the binary message that carries them.
//
// A message is little-endian: a 48-byte head written for each client (see
// frame_head), then the points as arrays: x, y, z as float32 (12 bytes a point),
// amplitude float32, reflectance float32, time float32 (seconds after the frame's
// first point), job uint16, echo uint8 (0 single, 1 first, 2 interior, 3 last,
// 4 none), and zero bytes to a multiple of 4.

#include "tervox.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tervox_view {

constexpr std::uint32_t frame_magic = 0x31465654; // "TVF1"
constexpr std::size_t frame_head_size = 48;

// The states of the source that the page shows.
enum class source_state : std::uint32_t { connecting = 0, connected, waiting, resumed, ended, failed };
const char* state_name(source_state state);

// Bits of frame_head::flags.
constexpr std::uint32_t frame_from_recording = 1; // a file: the page offers pause, step and seek
constexpr std::uint32_t frame_paused = 2;
constexpr std::uint32_t frame_unfinished = 4; // the stream ended inside the frame
constexpr std::uint32_t frame_thinned = 8; // fewer points than the frame had

struct frame_head {
    std::uint32_t frame = 0; // 1 for the stream's first frame
    std::uint32_t points = 0; // points in the message
    std::uint32_t flags = 0;
    std::uint32_t frame_points = 0; // points the frame had (saturates)
    std::uint32_t dropped = 0; // frames this client missed so far
    source_state state = source_state::connected;
    std::uint32_t last_frame = 0; // the highest frame number read so far
    double start_seconds = 0; // the time of the frame's first point
    double points_per_second = 0; // the stream's rate
};

// The head's 48 bytes.
void write_frame_head(const frame_head& head, unsigned char* into);

// The points of one frame, sent to every client: the arrays after the head.
struct frame_message {
    frame_head head; // dropped and state are filled in per client
    std::string body;
};

// Collects the points of one frame and keeps at most twice the budget of them: every
// stride-th point, the stride doubling (and every other kept point dropped) whenever
// the kept points reach twice the budget, so that a long frame costs bounded memory
// and its kept points stay spread over the whole frame.
class frame_builder {
public:
    explicit frame_builder(std::uint32_t budget);

    void add(const float* xyz, const point_attributes* attributes, const std::uint64_t* times, std::uint32_t count,
             std::uint16_t job);
    std::uint64_t seen() const { return seen_; }
    std::size_t kept() const { return x_.size() / 3; }
    // The message of the frame, with at most the budget of points taken evenly from
    // those kept; the builder is empty afterwards.
    frame_message finish(frame_head head);
    void clear();

private:
    void halve();

    std::uint32_t budget_;
    std::uint64_t stride_ = 1;
    std::uint64_t seen_ = 0;
    std::uint64_t first_time_ = 0;
    std::vector<float> x_; // xyz
    std::vector<float> amplitude_, reflectance_;
    std::vector<std::uint64_t> time_;
    std::vector<std::uint16_t> job_;
    std::vector<std::uint8_t> echo_;
};

// The echo code of a point's flags: the echo position, or 4 for a target without echo.
inline std::uint8_t echo_code(std::uint16_t flags)
{
    if (flags & TERVOX_FLAG_NO_ECHO) return 4;
    return static_cast<std::uint8_t>(flags & TERVOX_FLAG_ECHO_POSITION);
}

} // namespace tervox_view
