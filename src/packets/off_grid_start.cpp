#include "packets/off_grid_start.h"

#include "wire/stream_words.h"

#include <algorithm>
#include <string>

namespace tessel {

namespace {

constexpr std::size_t none = std::string::npos;
// A packet longer than can be followed.
constexpr std::size_t too_long = std::string::npos - 1;

// The packet whose start word begins at bytes[at], its escapes resolved: its first
// two words and its length in words (n); the offset of the start word that ends it,
// none when the known bytes end first, too_long past the longest followed.
std::size_t packet_at(const char* bytes, std::size_t at, std::size_t known, word* out, std::size_t& n) noexcept
{
    n = 0;
    out[n++] = load_word(bytes + at);
    out[1] = 0;
    bool escaped = false;
    for (std::size_t j = at + 4; j + 4 <= known; j += 4) {
        if (!escaped) {
            // The plain words up to the next marker word, counted at once.
            const std::size_t plain = plain_word_count(bytes + j, (known - j) / 4);
            if (plain != 0) {
                if (n + plain > longest_followed_words) return too_long;
                if (n == 1) out[1] = load_word(bytes + j);
                n += plain;
                j += 4 * plain;
                if (j + 4 > known) break;
            }
        }
        word w = load_word(bytes + j);
        if (escaped) {
            w = ~w;
            escaped = false;
        } else if (is_start_word(w)) {
            return j;
        } else if (w == escape_word) {
            escaped = true;
            continue;
        }
        if (n == longest_followed_words) return too_long;
        if (n == 1) out[1] = w;
        ++n;
    }
    return none;
}

bool starts_word_at(const char* bytes, std::size_t k) noexcept
{
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    return b(k + 3) == 0xFF && b(k + 2) == 0xFF && b(k + 1) == 0xFF && b(k) != 0;
}

// Unproven: the input ends before four packets follow, so nothing after the packet
// speaks for its grid.
enum class grid { goes_on, breaks, unsettled, unproven };

// Whether the four packets that follow one on its own grid fit: then the grid is
// sound where the packet ends, whatever start-like bytes it holds. Unsettled when the
// known bytes end first and more may follow, unproven when the stream ends there, and
// taken as going on when the look has gone as far as it may.
// bytes[0] is at stream position at.
grid grid_after(const char* bytes, std::size_t from, std::size_t known, const packet_fit_check& check, std::uint64_t at,
                followed_packets& followed, bool more_may_follow, bool input_ends) noexcept
{
    for (int packet = 0; packet < 4; ++packet) {
        const followed_packets::packet* seen = followed.find(at + from);
        if (seen == nullptr) {
            word words[2];
            std::size_t n = 0;
            const std::size_t end = packet_at(bytes, from, known, words, n);
            if (end == none) return more_may_follow ? grid::unsettled : input_ends ? grid::unproven : grid::goes_on;
            // Longer than a packet of the stream's common kinds: no sound grid has made it.
            const bool fits = end != too_long && check.certainty_of(words[0], words[1], n) != 0;
            followed.add({at + from, at + (end == too_long ? from + 4 : end), fits});
            seen = followed.find(at + from);
        }
        if (!seen->fits) return grid::breaks;
        from = static_cast<std::size_t>(seen->end - at);
    }
    return grid::goes_on;
}

} // namespace

std::size_t believed_start_off_grid(const char* bytes, std::size_t packet_bytes, std::size_t known_bytes,
                                    const packet_fit_check& check, std::uint64_t at, followed_packets& followed,
                                    bool more_may_follow, bool input_ends) noexcept
{
    word words[2];
    std::size_t n = 0;
    if (packet_bytes < 4) return none;
    // Data holds start-like bytes off its grid, followed now and then by what looks
    // like packets: only a grid that breaks after the packet is left for another.
    // Where the input ends before four packets follow, a packet read off its grid may
    // run to the end without a start-like word to stop it: a start word inside it is
    // believed only when four packets that fit follow it.
    bool unproven = false;
    switch (grid_after(bytes, packet_bytes - 4, known_bytes, check, at, followed, more_may_follow, input_ends)) {
    case grid::goes_on:
        return none;
    case grid::unsettled:
        return more_bytes_needed;
    case grid::unproven:
        unproven = true;
        break;
    case grid::breaks:
        break;
    }
    // The places are tried in stream order, and the first one believed is the answer:
    // a place that the known bytes cannot settle leaves the answer to more of them. A
    // start word off the grid at byte 4i + 1, 2 or 3 has its last bytes in word i + 1,
    // whose first byte is then 0xFF: one test a word passes over the rest.
    for (std::size_t k = 1; k < packet_bytes; ++k) {
        if (k % 4 == 0) continue;
        if (k + 4 > known_bytes) return more_may_follow ? more_bytes_needed : none;
        if (k % 4 == 1 && static_cast<unsigned char>(bytes[k + 3]) != 0xFF) {
            k += 2;
            continue;
        }
        if (!starts_word_at(bytes, k)) continue;
        const std::size_t end = packet_at(bytes, k, known_bytes, words, n);
        if (end == none && more_may_follow) return more_bytes_needed;
        if (end == none || end == too_long) continue;
        const int certainty = check.certainty_of(words[0], words[1], n);
        if (unproven) {
            if (certainty != 0 &&
                grid_after(bytes, end, known_bytes, check, at, followed, false, true) == grid::goes_on)
                return k;
            continue;
        }
        if (certainty == 2) return k;
        if (certainty == 1) {
            const std::size_t next_end = packet_at(bytes, end, known_bytes, words, n);
            if (next_end == none && more_may_follow) return more_bytes_needed;
            if (next_end != none && next_end != too_long && check.certainty_of(words[0], words[1], n) >= 1) return k;
        }
    }
    return none;
}

} // namespace tessel
