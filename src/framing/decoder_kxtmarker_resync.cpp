// Reading on after a failure inside a packet. A lost or inserted byte moves every
// later packet off the word boundaries, so the next start word is searched at every
// byte offset; an undamaged stream never gets here.

#include "framing/decoder_kxtmarker.h"

#include "wire/stream_words.h"

#include <algorithm>
#include <cstring>

namespace tessel {

// The words from the cursor to head, in stream order, as bytes; the ring restarts empty.
std::vector<char> decoder_kxtmarker::take_buffered_bytes()
{
    std::vector<char> bytes;
    const auto take = [&](std::uint32_t from, std::uint32_t to) {
        const auto* const first = reinterpret_cast<const char*>(at(from));
        bytes.insert(bytes.end(), first, first + 4 * std::size_t{to - from});
    };
    if (cursor_ >= ring_end()) cursor_ = 0;
    if (cursor_ <= head_) {
        take(cursor_, head_);
    } else {
        take(cursor_, ring_end());
        take(0, head_);
    }
    bytes.insert(bytes.end(), carry_, carry_ + carry_count_);
    carry_count_ = 0;
    head_ = tail_ = cursor_ = 0;
    fill_region_ = basic_buffer();
    return bytes;
}

void decoder_kxtmarker::resynchronise()
{
    std::vector<char> bytes = take_buffered_bytes();
    // One ring's worth at a time; the ring keeps one word free.
    const std::size_t capacity = 4 * std::size_t{ring_end() - 1};
    for (;;) {
        const std::size_t start = find_start_word(bytes.data(), bytes.size());
        if (start < bytes.size()) {
            bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(start));
            break;
        }
        // A start word may begin in the last three bytes.
        const std::size_t kept = std::min<std::size_t>(bytes.size(), 3);
        bytes.erase(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(kept));
        if (input_ended_) {
            bytes.clear();
            break;
        }
        bytes.resize(capacity);
        const std::uint32_t received =
            connection_->readsome(bytes.data() + kept, static_cast<std::uint32_t>(capacity - kept));
        bytes.resize(kept + received);
        if (received == 0) {
            // The stream ends inside the damage: nothing of it can be a packet.
            input_ended_ = true;
            bytes.clear();
            break;
        }
    }
    awaiting_start_ = false;
    if (bytes.empty()) return;
    const std::size_t whole = bytes.size() / 4;
    std::memcpy(at(0), bytes.data(), 4 * whole);
    head_ = static_cast<std::uint32_t>(whole);
    carry_count_ = static_cast<std::uint32_t>(bytes.size() % 4);
    std::memcpy(carry_, bytes.data() + 4 * whole, carry_count_);
}

} // namespace tessel
