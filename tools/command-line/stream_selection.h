#pragma once
// Which part of a stream a tool reads: a range of frames and one job. The options
// are declared here once for every tool that offers them.

#include "option_table.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tervox_tools {

// Frames counted from 0 by the stream's end-of-frame indications; both ends included.
struct frame_range {
    std::uint64_t first = 0;
    std::uint64_t last = UINT64_MAX;

    bool holds(std::uint64_t frame) const { return frame >= first && frame <= last; }
};

// "--frames A-B" (or A alone) into the range.
option frames_option(frame_range& into);
// "--job NAME": the job of a multiplexed stream; an empty name is refused.
option job_option(std::optional<std::string>& into);

} // namespace tervox_tools
