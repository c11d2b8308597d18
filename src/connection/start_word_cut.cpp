/*
 * Looks for start words at the stream's word boundaries, which alignment_ tracks as delivered
 * bytes modulo 4. cut() scans a received block and holds an incomplete last word; deliver_held()
 * completes and judges that word before handing it out.
 */
#include "connection/start_word_cut.h"

#include "wire/stream_words.h"

#include <algorithm>
#include <cstring>

namespace tessel {

// Leaves alignment_ alone: the caller reports the returned count to delivered(), whereas
// deliver_held() does so itself.
std::uint32_t start_word_cut::cut(const char* buffer, std::uint32_t t)
{
    // Candidates begin at four-byte stream boundaries; the bytes up to the first
    // one complete a word whose beginning was already delivered.
    std::uint32_t i = (4 - alignment_) % 4;
    // After 6 delivered bytes alignment_ is 2, so the scan begins at offset 2.
    for (; i + 4 <= t; i += 4) {
        if (is_start_word(load_word(buffer + i))) {
            ended_ = true;
            cut_off_ = t - i;
            return i;
        }
    }
    if (i < t) {
        std::memcpy(held_.data(), buffer + i, t - i);
        held_begin_ = 0;
        held_end_ = t - i;
        held_examined_ = false;
        return i;
    }
    // i may lie beyond t: one byte received at alignment 2 is delivered whole.
    return t;
}

std::uint32_t start_word_cut::deliver_held(char* buffer, std::uint32_t n, const receive_function& receive)
{
    if (!held_examined_) {
        while (held_end_ < held_.size()) {
            const std::uint32_t r =
                receive(held_.data() + held_end_, static_cast<std::uint32_t>(held_.size()) - held_end_);
            if (r == 0) break; // the stream ended inside the word
            held_end_ += r;
        }
        // A word cut short by the stream's end cannot be a start word, so its bytes are delivered.
        if (held_end_ == held_.size() && is_start_word(load_word(held_.data()))) {
            ended_ = true;
            cut_off_ = held_end_;
            held_begin_ = held_end_ = 0;
            return 0;
        }
        held_examined_ = true;
    }
    const std::uint32_t m = std::min(n, held_end_ - held_begin_);
    std::memcpy(buffer, held_.data() + held_begin_, m);
    held_begin_ += m;
    if (held_begin_ == held_end_) {
        held_begin_ = held_end_ = 0;
        held_examined_ = false;
    }
    delivered(m);
    return m;
}

} // namespace tessel
