#include "packets/off_grid_start.h"

#include "wire/stream_words.h"

#include <string>

namespace tessel {

namespace {

// Packets longer than this are not followed far enough to be believed.
constexpr std::size_t longest_followed_words = 256;
constexpr std::size_t none = std::string::npos;
// A packet longer than can be followed.
constexpr std::size_t too_long = std::string::npos - 1;

// The packet whose start word begins at bytes[at], its escapes resolved into `out`
// (n words); the offset of the start word that ends it, or none when the known bytes
// end first.
std::size_t packet_at(const char* bytes, std::size_t at, std::size_t known, word* out, std::size_t& n) noexcept
{
    n = 0;
    out[n++] = load_word(bytes + at);
    bool escaped = false;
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
        if (n == longest_followed_words) return too_long;
        out[n++] = w;
    }
    return none;
}

bool starts_word_at(const char* bytes, std::size_t k) noexcept
{
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    return b(k + 3) == 0xFF && b(k + 2) == 0xFF && b(k + 1) == 0xFF && b(k) != 0;
}

// Whether the four packets that follow one on its own grid fit: then the grid is
// sound where the packet ends, whatever start-like bytes it holds. Taken as so when
// the known bytes end first.
bool grid_goes_on(const char* bytes, std::size_t at, std::size_t known, const packet_fit_check& check, word* words) noexcept
{
    std::size_t n = 0;
    for (int packet = 0; packet < 4; ++packet) {
        const std::size_t end = packet_at(bytes, at, known, words, n);
        if (end == none) return true;
        // Longer than a packet of the stream's common kinds: no sound grid has made it.
        if (end == too_long || check.certainty(words, words + n) == 0) return false;
        at = end;
    }
    return true;
}

} // namespace

std::size_t believed_start_off_grid(const char* bytes, std::size_t packet_bytes, std::size_t known_bytes,
                                    const packet_fit_check& check) noexcept
{
    word words[longest_followed_words];
    std::size_t n = 0;
    // Data holds start-like bytes off its grid, followed now and then by what looks
    // like packets: only a grid that breaks after the packet is left for another.
    if (packet_bytes < 4 || grid_goes_on(bytes, packet_bytes - 4, known_bytes, check, words)) return none;
    for (std::size_t k = 1; k < packet_bytes && k + 4 <= known_bytes; ++k) {
        if (k % 4 == 0 || !starts_word_at(bytes, k)) continue;
        const std::size_t end = packet_at(bytes, k, known_bytes, words, n);
        if (end == none || end == too_long) continue;
        const int certainty = check.certainty(words, words + n);
        if (certainty == 2) return k;
        if (certainty == 1) {
            const std::size_t next_end = packet_at(bytes, end, known_bytes, words, n);
            if (next_end != none && next_end != too_long && check.certainty(words, words + n) >= 1) return k;
        }
    }
    return none;
}

} // namespace tessel
