#pragma once
// A range of 32-bit words with a fixed capacity over memory owned elsewhere.

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace tessel {

class basic_buffer {
public:
    using word = std::uint32_t;

    constexpr basic_buffer() = default;
    constexpr basic_buffer(word* begin, word* end, word* capacity) : begin_(begin), end_(end), capacity_(capacity) {}
    constexpr basic_buffer(word* begin, word* end) : basic_buffer(begin, end, end) {}

    constexpr word* begin() const { return begin_; }
    constexpr word* end() const { return end_; }
    constexpr word* capacity_end() const { return capacity_; }
    constexpr std::size_t size() const { return static_cast<std::size_t>(end_ - begin_); }
    constexpr std::size_t capacity() const { return static_cast<std::size_t>(capacity_ - begin_); }
    constexpr bool empty() const { return begin_ == end_; }

    // Sets the size to n words; new words take the fill value. Never reallocates.
    void resize(std::size_t n, word fill = 0)
    {
        if (n > capacity()) throw std::out_of_range("basic_buffer::resize");
        for (word* p = end_; p < begin_ + n; ++p) *p = fill;
        end_ = begin_ + n;
    }

private:
    word* begin_ = nullptr;
    word* end_ = nullptr;
    word* capacity_ = nullptr;
};

// The words of one packet as a framing decoder delivers it, start word included.
using packet_range = basic_buffer;

} // namespace tessel
