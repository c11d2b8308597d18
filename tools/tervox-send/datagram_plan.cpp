/*
 * Plans a whole transmission before anything is sent, working on offsets and sizes, never on the
 * bytes themselves. The stream is first cut into numbered pieces, then shortened if the sender is
 * to fall silent, then reordered, and finally expanded with the other faults. Each piece keeps its
 * original number, so faults still find it after reordering.
 */
#include "datagram_plan.h"

#include <algorithm>
#include <utility>

namespace tervox_tools {

namespace {

// Datagram `number` of the stream as the file cuts it, before any reordering.
struct numbered_piece {
    std::uint64_t number;
    planned_datagram piece;
};

// datagram_size must be at least 1, or the loop would not advance. 3000 bytes at 1024 give 1024,
// 1024 and 952; an oversize piece shifts the start of all later ones.
std::vector<numbered_piece> cut(std::size_t stream_size, std::uint32_t datagram_size, const dovy_faults& faults)
{
    std::vector<numbered_piece> pieces;
    for (std::size_t at = 0; at < stream_size;) {
        const std::uint64_t number = pieces.size() + 1;
        const std::size_t wanted = faults.oversize.count(number) ? largest_udp_payload : datagram_size;
        const std::size_t size = std::min(wanted, stream_size - at);
        pieces.push_back({number, {at, size, false}});
        at += size;
    }
    return pieces;
}

// Each datagram to reorder changes places with the one after it.
void reorder(std::vector<numbered_piece>& pieces, const std::set<std::uint64_t>& numbers)
{
    for (const std::uint64_t n : numbers)
        if (n >= 1 && n < pieces.size()) std::swap(pieces[n - 1], pieces[n]);
}

} // namespace

std::vector<planned_datagram> plan_datagrams(std::size_t stream_size, std::uint32_t datagram_size,
                                             const dovy_faults& faults, bool end_datagram)
{
    std::vector<numbered_piece> pieces = cut(stream_size, datagram_size, faults);
    // The end datagram counts as number size + 1: with five pieces, 6 loses only that one and 7
    // loses nothing. Shortening comes before reordering, so a lost datagram cannot be swapped in.
    const bool falls_silent = faults.lose_from != 0 && faults.lose_from <= pieces.size() + 1;
    if (falls_silent) pieces.resize(faults.lose_from - 1);
    reorder(pieces, faults.reorder);

    std::vector<planned_datagram> plan;
    for (const auto& [n, piece] : pieces) {
        if (faults.junk.count(n)) plan.push_back({piece.offset, piece.size, true});
        if (faults.empty.count(n)) plan.push_back({});
        // Comes after junk and empty, which are therefore still sent for a dropped datagram, and
        // before duplicate, which then has no effect.
        if (faults.drop.count(n)) continue;
        plan.push_back(piece);
        if (faults.duplicate.count(n)) plan.push_back(piece);
    }
    if (end_datagram && !falls_silent) plan.push_back({});
    return plan;
}

} // namespace tervox_tools
