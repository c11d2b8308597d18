#include "packets/off_grid_start.h"

#include "wire/stream_words.h"

#include <string>

namespace tessel {

namespace {

// Packets longer than this are not followed far enough to be believed.
constexpr std::size_t longest_followed_words = 256;
constexpr std::size_t none = std::string::npos;

// The packet whose start word begins at bytes[at], its escapes resolved into `out`
// (n words); the offset of the start word that ends it, or none when the known bytes
// end first (cut is then set) or it is too long to follow.
std::size_t packet_at(const char* bytes, std::size_t at, std::size_t known, word* out, std::size_t& n,
                      bool& cut) noexcept
{
    n = 0;
    out[n++] = load_word(bytes + at);
    bool escaped = false;
    cut = true;
    for (std::size_t j = at + 4; j + 4 <= known; j += 4) {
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
        if (n == longest_followed_words) {
            cut = false;
            return none;
        }
        out[n++] = w;
    }
    return none;
}

bool starts_word_at(const char* bytes, std::size_t k) noexcept
{
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    return b(k + 3) == 0xFF && b(k + 2) == 0xFF && b(k + 1) == 0xFF && b(k) != 0;
}

} // namespace

std::size_t believed_start_off_grid(const char* bytes, std::size_t packet_bytes, std::size_t known_bytes,
                                    const packet_fit_check& check, bool more_may_follow) noexcept
{
    word words[longest_followed_words];
    std::size_t n = 0;
    bool cut = false;
    // The places are tried in stream order, and the first one believed is the answer:
    // a place that the known bytes cannot settle leaves the answer to more of them.
    for (std::size_t k = 1; k < packet_bytes; ++k) {
        if (k % 4 == 0) continue;
        if (k + 4 > known_bytes) return more_may_follow ? more_bytes_needed : none;
        if (!starts_word_at(bytes, k)) continue;
        const std::size_t end = packet_at(bytes, k, known_bytes, words, n, cut);
        if (end == none) {
            if (cut && more_may_follow) return more_bytes_needed;
            continue;
        }
        const int certainty = check.certainty(words, words + n);
        if (certainty == 2) return k;
        if (certainty == 1) {
            const std::size_t next_end = packet_at(bytes, end, known_bytes, words, n, cut);
            if (next_end == none && cut && more_may_follow) return more_bytes_needed;
            if (next_end != none && check.certainty(words, words + n) >= 1) return k;
        }
    }
    return none;
}

} // namespace tessel
