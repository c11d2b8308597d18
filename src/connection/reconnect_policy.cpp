/*
 * Computes each pause afresh from the count of attempts without progress.
 */
#include "connection/reconnect_policy.h"

#include <algorithm>

namespace tessel {

reconnect_policy::reconnect_policy(std::uint32_t attempts, duration first_pause, duration longest_pause)
    : attempts_(attempts), first_pause_(first_pause), longest_pause_(std::max(first_pause, longest_pause))
{}

reconnect_policy::duration reconnect_policy::next_pause()
{
    duration pause = first_pause_;
    // The doubling ends at the cap, however many attempts were made. With 1 s and 5 s the fourth
    // pause reaches 8 and is cut to 5.
    for (std::uint32_t k = 0; k < made_ && pause < longest_pause_; ++k) pause *= 2;
    ++made_;
    return std::min(pause, longest_pause_);
}

} // namespace tessel
