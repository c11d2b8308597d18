/*
 * Finds the start words in a recording as its bytes pass, and works out from them how to end the
 * file. take() first gathers the preamble, which fixes the layout; a single stream is then read
 * word by word, and a multiplexed one goes byte by byte through take_multiplexed() to the
 * substream of its chunk. Both ways meet in take_start_word(), which records the last start word.
 * Offsets count from size_, so the bytes must be handed over in file order without gaps. cut()
 * only reads this state; recording_file::end() applies the result to the file.
 */
#include "packet_edges.h"

#include "wire/stream_preamble.h"
#include "wire/stream_words.h"

#include <algorithm>
#include <cstring>

namespace tervox_record {

namespace {

bool is_preamble(std::string_view bytes, const tessel::preamble_bytes& preamble)
{
    return bytes.size() == preamble.size() && std::memcmp(bytes.data(), preamble.data(), preamble.size()) == 0;
}

// Length, then id, each with its low byte first, as take_multiplexed() reads them: length 260 and
// id 3 give the bytes 4, 1, 3, 0. The length has to fit in 16 bits, which holds for the parts of
// recorded chunks and for the 4 bytes of a void start word.
std::string chunk_header(std::uint32_t length, std::uint16_t id)
{
    return {static_cast<char>(length & 0xFF), static_cast<char>(length >> 8), static_cast<char>(id & 0xFF),
            static_cast<char>(id >> 8)};
}

std::string void_word()
{
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &tessel::void_start_word, 4);
    return bytes;
}

} // namespace

// Does in memory what recording_file::end() does on disk. The offsets of pieces refer to the
// recorded bytes, not to the output being built.
std::string file_ending::applied_to(std::string_view recorded) const
{
    if (unchanged) return std::string(recorded);
    std::string out(recorded.substr(0, keep));
    for (const piece& p : pieces) out += p.bytes.empty() ? recorded.substr(p.from, p.size) : std::string_view(p.bytes);
    return out;
}

// Adds up keep and the pieces without looking at unchanged, so it is meant for endings that do
// change the file: keep 900 and a void start word give 904.
std::uint64_t file_ending::size() const
{
    std::uint64_t total = keep;
    for (const piece& p : pieces) total += p.bytes.empty() ? p.size : p.bytes.size();
    return total;
}

// Must be called before size_ counts the byte, so that size_ is the byte's own offset. A word may
// be spread over several calls or chunks; word_start remembers where it began.
void packet_edges::take_word_byte(substream& s, unsigned char byte)
{
    if (s.preamble_left != 0) {
        --s.preamble_left;
        return;
    }
    if (s.word_bytes == 0) {
        s.word_start = size_;
        s.word = 0;
        // Even one byte after a void start word means that the stream did not end there.
        s.ends_with_void = false;
    }
    // The first byte is the lowest: 78 56 34 12 in hex gives 0x12345678.
    s.word |= std::uint32_t{byte} << (8 * s.word_bytes);
    if (++s.word_bytes < 4) return;
    s.word_bytes = 0;
    // The word after an escape word is complemented data, never in the start-word range.
    if (tessel::is_start_word(s.word)) take_start_word(s, s.word, s.word_start);
}

void packet_edges::take_start_word(substream& s, std::uint32_t w, std::uint64_t at)
{
    // Looks at last_start before it is overwritten. With start words at 100 and 200, the first
    // leaves this false, as it only opens a packet; the second makes it true, as a packet lies
    // before it.
    s.packet_before_last_start = s.last_start.has_value();
    s.last_start = at;
    s.ends_with_void = w == tessel::void_start_word;
}

// The input may be split anywhere, even within a word or a chunk header, since all partial state
// is kept in members.
void packet_edges::take(const char* bytes, std::size_t n)
{
    std::size_t i = 0;
    while (i < n) {
        switch (layout_) {
        case layout::preamble:
            preamble_ += bytes[i++];
            ++size_;
            if (preamble_.size() == tessel::preamble_size) {
                if (is_preamble(preamble_, tessel::single_preamble))
                    layout_ = layout::single;
                else if (is_preamble(preamble_, tessel::multiplex_preamble))
                    layout_ = layout::multiplexed;
                else
                    layout_ = layout::unknown;
            }
            break;
        case layout::single: {
            // Whole words at a time while the grid allows; bytes one by one around them.
            substream& s = single_;
            // The fast loop is right only on a word boundary. Of 10 bytes it takes 8 and leaves 2
            // to take_word_byte(); the next call completes that word bytewise before it comes back
            // here.
            if (s.word_bytes == 0) {
                while (i + 4 <= n) {
                    const std::uint32_t w = tessel::load_word(bytes + i);
                    if (tessel::is_start_word(w))
                        take_start_word(s, w, size_);
                    else
                        s.ends_with_void = false;
                    i += 4;
                    size_ += 4;
                }
                // Leaves the switch, as there is no byte left to read below.
                if (i == n) break;
            }
            take_word_byte(s, static_cast<unsigned char>(bytes[i++]));
            ++size_;
            break;
        }
        case layout::multiplexed:
            take_multiplexed(static_cast<unsigned char>(bytes[i++]));
            ++size_;
            break;
        case layout::unknown:
            size_ += n - i;
            i = n;
            break;
        }
    }
}

void packet_edges::take_multiplexed(unsigned char byte)
{
    if (payload_left_ != 0) {
        --payload_left_;
        // The last chunk is the one being read; forget_settled_chunks() keeps at least one, so
        // back() is valid here.
        chunk& c = chunks_.back();
        if (!c.announcement) take_word_byte(substreams_[c.id], byte);
        return;
    }
    header_[header_bytes_++] = byte;
    if (header_bytes_ < 4) return;
    header_bytes_ = 0;
    chunk c;
    // With a header at offsets 100 to 103, size_ is 103 at its last byte, which gives 100.
    c.header = size_ - 3; // size_ counts the bytes before this one
    c.length = static_cast<std::uint32_t>(header_[0] | header_[1] << 8);
    c.id = static_cast<std::uint16_t>(header_[2] | header_[3] << 8);
    // An empty chunk is passed over, also one of a new id: it announces nothing.
    if (c.length == 0) return;
    // The first chunk with a payload for an id announces the substream. Its payload is not read as
    // words, and the substream's own preamble is expected in the chunks that follow.
    if (!substreams_.contains(c.id)) {
        c.announcement = true;
        substreams_[c.id].preamble_left = static_cast<std::uint32_t>(tessel::preamble_size);
    }
    payload_left_ = c.length;
    chunks_.push_back(c);
    if (++chunks_since_look_ == 256) forget_settled_chunks();
}

// Keeps the list short on long recordings by dropping chunks from its front. With last start words
// at 5000 and 9000 the floor is 5000, and a chunk that ends at 4900 goes. Substreams that end with
// the void start word count too: if more words follow, a cut goes back to it.
void packet_edges::forget_settled_chunks()
{
    chunks_since_look_ = 0;
    // Start words only move on: no cut reaches back before the earliest last one.
    std::uint64_t floor = size_;
    for (const auto& [id, s] : substreams_)
        if (s.last_start) floor = std::min(floor, *s.last_start);
    while (chunks_.size() > 1 && chunks_.front().payload_end() <= floor) chunks_.pop_front();
}

// A stop within the preamble gives keep 0, which empties the file. An unknown layout is left
// unchanged.
file_ending packet_edges::cut() const
{
    switch (layout_) {
    case layout::preamble: {
        file_ending ending; // not even a preamble: nothing of a stream
        ending.unchanged = size_ == 0;
        return ending;
    }
    case layout::single:
        return cut_single();
    case layout::multiplexed:
        return cut_multiplexed();
    case layout::unknown:
        break;
    }
    return {};
}

file_ending packet_edges::cut_single() const
{
    file_ending ending;
    if (single_.ends_with_void) return ending;
    ending.unchanged = false;
    if (!single_.last_start) {
        // Words before the first start word belong to no packet.
        ending.keep = tessel::preamble_size;
        ending.unchanged = size_ == ending.keep;
        return ending;
    }
    // With start words at 100 and 200 the file keeps 200 bytes and gets the void start word, 204
    // in all. With only the one at 100 it keeps 100 bytes and gets none, as there is no packet to
    // end.
    ending.keep = *single_.last_start;
    if (single_.packet_before_last_start) ending.pieces.push_back({0, 0, void_word()});
    return ending;
}

// First finds keep, the earliest point from which chunks have to be rewritten, then goes through
// the chunks from there and copies what may stay, under new headers.
file_ending packet_edges::cut_multiplexed() const
{
    // The substreams whose last packet may be unfinished: their bytes from its start word on go.
    std::map<std::uint16_t, std::uint64_t> drop_from;
    for (const auto& [id, s] : substreams_)
        if (s.last_start && !s.ends_with_void) drop_from[id] = *s.last_start;

    std::uint64_t keep = size_ - header_bytes_; // a header begun at the end goes
    // A chunk whose payload is incomplete has a header with too large a length, so it has to be
    // written anew.
    if (!chunks_.empty() && chunks_.back().payload_end() > size_) keep = std::min(keep, chunks_.back().header);
    // The first chunk that reaches past the offset holds the start word; later ones lie behind it
    // and cannot lower keep.
    for (const auto& [id, from] : drop_from)
        for (const chunk& c : chunks_)
            if (c.payload_end() > from) {
                keep = std::min(keep, c.header);
                break;
            }

    file_ending ending;
    if (keep == size_ && drop_from.empty()) return ending;
    ending.unchanged = false;
    ending.keep = keep;
    for (const chunk& c : chunks_) {
        if (c.header < keep) continue;
        const std::uint64_t payload = c.header + 4;
        if (c.announcement) {
            // A finished announcement is copied whole, header included; an unfinished one is left
            // out.
            if (c.payload_end() <= size_) ending.pieces.push_back({c.header, 4 + c.length, {}});
            continue;
        }
        std::uint64_t end = std::min(c.payload_end(), size_);
        if (const auto d = drop_from.find(c.id); d != drop_from.end())
            end = std::min(end, std::max(d->second, payload));
        if (end == payload) continue;
        ending.pieces.push_back({0, 0, chunk_header(static_cast<std::uint32_t>(end - payload), c.id)});
        ending.pieces.push_back({payload, end - payload, {}});
    }
    // These come after all the copied chunks, 8 bytes each: a header of length 4 and the void
    // start word.
    for (const auto& [id, from] : drop_from)
        if (substreams_.at(id).packet_before_last_start)
            ending.pieces.push_back({0, 0, chunk_header(4, id) + void_word()});
    return ending;
}

} // namespace tervox_record
