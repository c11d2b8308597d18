#include "framing/decoder_kxtmarker.h"

#include "base/tessel_exception.h"
#include "wire/stream_preamble.h"
#include "wire/stream_words.h"

#include <algorithm>
#include <utility>

namespace tessel {

decoder_kxtmarker::decoder_kxtmarker(std::shared_ptr<basic_rconnection> connection, std::uint32_t size_words,
                                     std::uint32_t headroom_words, bool with_preamble)
    : basic_kxtmarker(size_words, headroom_words, with_preamble), connection_(std::move(connection))
{}

void decoder_kxtmarker::get(packet_range& packet)
{
    if (end_reported_) TESSEL_THROW("Attempt to read beyond end of input.");
    if (with_preamble_) check_preamble();
    if (awaiting_start_) resynchronise();
    if (cursor_ == head_ && input_ended_) {
        end_reported_ = true;
        packet = packet_range(at(cursor_), at(cursor_));
        return;
    }
    try {
        assemble(packet);
    } catch (const tessel_exception&) {
        awaiting_start_ = true;
        throw;
    }
}

void decoder_kxtmarker::assemble(packet_range& packet)
{
    cut_by_end_of_input_ = false;
    tail_ = cursor_;
    assembly words{cursor_, cursor_, false, false};
    bool first = true;
    for (;;) {
        if (cursor_ >= ring_end()) {
            // The packet continues at the ring start; its words go on behind the ring end.
            cursor_ = 0;
            words.copying = true;
        }
        if (cursor_ == head_) {
            if (ring_full()) grow_ring(words);
            fill();
            if (cursor_ == head_) {
                cut_by_end_of_input_ = true;
                break;
            }
        }
        const word w = *at(cursor_);
        if (first) {
            if (!is_start_word(w)) TESSEL_THROW("Start escape missing!");
            first = false;
        } else if (words.escaped) {
            *at(words.write) = ~w;
            words.escaped = false;
        } else if (w == escape_word) {
            ++cursor_;
            words.copying = true;
            words.escaped = true;
            continue;
        } else if (is_start_word(w)) {
            break; // it opens the next packet and stays unread
        } else {
            take_plain_words(words);
            continue;
        }
        if (++words.write == size_words_) grow_headroom(words);
        ++cursor_;
    }
    deliver(packet, words);
}

void decoder_kxtmarker::take_plain_words(assembly& words)
{
    // The buffered words that follow the cursor without a wrap.
    std::uint32_t end = head_ > cursor_ ? head_ : ring_end();
    // The word at the cursor is plain.
    const auto plain_words = [&](std::uint32_t limit) {
        const auto* const from = reinterpret_cast<const char*>(at(cursor_ + 1));
        return 1 + static_cast<std::uint32_t>(plain_word_count(from, limit - cursor_ - 1));
    };
    if (!words.copying) {
        // Stored in place: the write position is the cursor.
        const std::uint32_t n = plain_words(end);
        words.write += n;
        cursor_ += n;
    } else {
        // Behind the cursor or in the headroom, never beyond the buffer end.
        end = std::min(end, cursor_ + (size_words_ - words.write));
        const std::uint32_t n = plain_words(end);
        std::copy(at(cursor_), at(cursor_ + n), at(words.write));
        words.write += n;
        cursor_ += n;
    }
    // Without headroom the ring end is the buffer end.
    if (words.write == size_words_) grow_headroom(words);
}

void decoder_kxtmarker::next_region(basic_buffer& region)
{
    if (region.capacity() != 0) {
        if (!region.empty())
            head_ = advanced(head_, static_cast<std::uint32_t>(region.size()));
        else
            input_ended_ = true;
    }
    region = free_region();
}

void decoder_kxtmarker::check_preamble()
{
    for (const word expected : single_preamble_words) {
        if (cursor_ >= ring_end()) cursor_ = 0;
        tail_ = cursor_; // the words already compared are no longer needed
        if (cursor_ == head_) {
            fill();
            if (cursor_ == head_) TESSEL_THROW("Bad preamble.");
        }
        if (*at(cursor_) != expected) TESSEL_THROW("Bad preamble.");
        ++cursor_;
    }
    if (cursor_ >= ring_end()) cursor_ = 0;
    with_preamble_ = false;
}

// The cursor is at head and the ring is not full, so the free region holds a word.
void decoder_kxtmarker::fill()
{
    fill_region_ = basic_buffer();
    next_region(fill_region_);
    word* const begin = fill_region_.begin();
    const auto received = read_words(begin, static_cast<std::uint32_t>(fill_region_.capacity()));
    fill_region_ = basic_buffer(begin, begin + received, fill_region_.capacity_end());
    next_region(fill_region_);
}

std::uint32_t decoder_kxtmarker::read_words(word* dst, std::uint32_t n)
{
    char* const bytes = reinterpret_cast<char*>(dst);
    const std::uint32_t wanted = 4 * n;
    std::uint32_t received = std::exchange(carry_count_, 0);
    std::copy(carry_, carry_ + received, bytes);
    do {
        const std::uint32_t k = connection_->readsome(bytes + received, wanted - received);
        if (k == 0) {
            if (received % 4 != 0) {
                input_ended_ = true; // the connection has nothing more to give
                TESSEL_THROW("Connection ended unaligned.");
            }
            break;
        }
        received += k;
    } while (received % 4 != 0);
    return received / 4;
}

void decoder_kxtmarker::grow_ring(assembly& words)
{
    const std::uint32_t old_tail = tail_;
    attempt_to_resize(2 * size_words_ - headroom_words_, headroom_words_);
    relocate(words, old_tail);
    if (ring_full()) TESSEL_THROW("Buffer overflow!");
}

void decoder_kxtmarker::grow_headroom(assembly& words)
{
    const std::uint32_t old_tail = tail_;
    const std::uint32_t k = words.write - words.begin + 1;
    attempt_to_resize(ring_end() + k, k);
    relocate(words, old_tail);
    if (words.write == size_words_) TESSEL_THROW("Max headroom exhausted!");
}

// The packet begins at tail and is stored from there on, so it moves as tail moved.
void decoder_kxtmarker::relocate(assembly& words, std::uint32_t old_tail) const
{
    const std::uint32_t shift = tail_ - old_tail;
    words.begin += shift;
    words.write += shift;
}

void decoder_kxtmarker::deliver(packet_range& packet, const assembly& words) const
{
    packet = packet_range(at(words.begin), at(words.write));
}

} // namespace tessel
