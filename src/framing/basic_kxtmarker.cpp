/*
 * Keeps the ring positions and the storage that a derived class fills and decodes. Head equal to
 * tail means an empty ring, so one word stays unused to tell a full ring from it. Growth opens its
 * gap just before tail, which keeps the words in use in their ring order.
 */
#include "framing/basic_kxtmarker.h"

#include "base/tessel_exception.h"

#include <algorithm>
#include <stdexcept>

namespace tessel {

basic_kxtmarker::basic_kxtmarker(std::uint32_t size_words, std::uint32_t headroom_words, bool with_preamble)
    : size_words_(size_words), headroom_words_(headroom_words), with_preamble_(with_preamble)
{
    // The headroom is compared before the subtraction, which would otherwise wrap below zero.
    if (size_words > max_words || headroom_words >= size_words || size_words - headroom_words < 2)
        throw std::invalid_argument("basic_kxtmarker: the ring needs at least two words");
    buffer_ = std::make_unique<word[]>(size_words);
}

std::uint32_t basic_kxtmarker::advanced(std::uint32_t position, std::uint32_t n) const
{
    // One subtraction is enough only while n is at most the ring size.
    position += n;
    return position >= ring_end() ? position - ring_end() : position;
}

basic_buffer basic_kxtmarker::free_region()
{
    std::uint32_t end = 0;
    if (head_ < tail_)
        end = tail_ - 1;
    else
        end = tail_ == 0 ? ring_end() - 1 : ring_end();
    return basic_buffer(at(head_), at(end), at(end));
}

void basic_kxtmarker::attempt_to_resize(std::uint32_t size_words, std::uint32_t headroom_words)
{
    if (size_words > max_words || headroom_words > max_words)
        TESSEL_THROW("basic_kxtmarker::attempt_to_resize: excess packet size");
    const std::uint32_t old_ring = ring_end();
    if (headroom_words < headroom_words_ || size_words < headroom_words || size_words - headroom_words < old_ring)
        return;

    const std::uint32_t new_ring = size_words - headroom_words;
    const std::uint32_t shift = new_ring - old_ring;
    auto grown = std::make_unique<word[]>(size_words);
    // The headroom moves to the new ring end, the ring words from tail on end at
    // it, the words before tail keep their places.
    std::copy(at(old_ring), at(size_words_), grown.get() + new_ring);
    // When a ring of 8 grows to 12 with tail 5 and head 2, words 5 to 7 move to 9 to 11, and words
    // 0 and 1 stay.
    std::copy(at(tail_), at(old_ring), grown.get() + tail_ + shift);
    std::copy(at(0), at(tail_), grown.get());

    // Both tests need the old tail, so tail itself moves last. In an empty ring head moves along
    // and stays equal to tail.
    if (head_ >= tail_) head_ += shift;
    if (cursor_ >= tail_) cursor_ += shift;
    tail_ += shift;
    size_words_ = size_words;
    headroom_words_ = headroom_words;
    buffer_ = std::move(grown);
    // The region pointed into the released words. Other pointers taken from at() before the growth
    // are dead as well.
    fill_region_ = basic_buffer();
}

} // namespace tessel
