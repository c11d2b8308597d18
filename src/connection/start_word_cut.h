#pragma once
// A soft stop ends a byte stream just before a packet starts: the bytes received
// after the stop are delivered up to the first start word at a four-byte boundary
// of the stream, and no further. The 1 to 3 bytes of a word that a receive ends in
// are held back until the whole word has been seen.

#include <array>
#include <cstdint>
#include <functional>

namespace tessel {

class start_word_cut {
public:
    // Reads up to n bytes of the stream into a buffer; 0 at its end.
    using receive_function = std::function<std::uint32_t(char* buffer, std::uint32_t n)>;

    // Every delivered byte is counted, so that word boundaries are known.
    void delivered(std::uint32_t n) { alignment_ = (alignment_ + n) % 4; }

    // Cuts buffer[0, t), bytes received after the stop: returns how many of them
    // to deliver now. When a start word ended the stream, ended() is set and
    // cut_off() bytes were taken from the wire but are not delivered; the bytes of
    // a word begun at the end are held.
    std::uint32_t cut(const char* buffer, std::uint32_t t);

    bool holding() const { return held_end_ != held_begin_; }
    // Bytes held back: taken from the wire, not yet delivered.
    std::uint32_t held_bytes() const { return held_end_ - held_begin_; }

    // Completes the held word through receive, then delivers up to n of its bytes
    // into buffer; or, when the word is a start word, ends the stream and delivers
    // nothing (cut_off() then counts the held bytes).
    std::uint32_t deliver_held(char* buffer, std::uint32_t n, const receive_function& receive);

    bool ended() const { return ended_; }
    std::uint32_t cut_off() const { return cut_off_; }

private:
    std::uint32_t alignment_ = 0;
    bool ended_ = false;
    std::uint32_t cut_off_ = 0;
    std::array<char, 4> held_{};
    std::uint32_t held_begin_ = 0;
    std::uint32_t held_end_ = 0;
    bool held_examined_ = false;
};

} // namespace tessel
