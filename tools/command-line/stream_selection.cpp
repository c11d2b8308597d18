/*
 * Builds the option entries that pick frames and a job, each writing its parsed value straight
 * into the caller's variable. That variable is captured by reference and must outlive the table
 * holding the entry.
 */
#include "stream_selection.h"

#include "command_line.h"

namespace tervox_tools {

namespace {

// "A-B" or "A".
frame_range parse_frames(std::string_view option, std::string_view text)
{
    const std::size_t dash = text.find('-');
    frame_range range;
    // Without a dash, substr up to npos takes the whole text: "7" gives 7 to 7, while "3-9" gives
    // 3 to 9.
    range.first = parse_count(option, text.substr(0, dash));
    range.last = dash == std::string_view::npos ? range.first : parse_count(option, text.substr(dash + 1));
    // Equal ends pass, as a range of one frame.
    if (range.last < range.first)
        throw usage_error(std::string(option) + " needs a first frame not above the last, got \"" + std::string(text) +
                          "\"");
    return range;
}

} // namespace

option frames_option(frame_range& into)
{
    return {"--frames", "A-B",
            "only frames A to B (or A alone), counted from 0 by the\nstream's end-of-frame indications",
            [&into](std::string_view v) { into = parse_frames("--frames", v); }};
}

option job_option(std::optional<std::string>& into)
{
    return {"--job", "NAME", "only the job NAME of a multiplexed stream", [&into](std::string_view v) {
                into = std::string(v);
                if (into->empty()) throw usage_error("--job needs a job name");
            }};
}

} // namespace tervox_tools
