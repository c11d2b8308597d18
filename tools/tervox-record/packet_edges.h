#pragma once
// Where a recording of a framed stream may end: follows the bytes as they are
// written and, when the recording stops before the stream's own end, says how to
// end the file just before the last packet that may be unfinished, with the void
// start word that ends a stream.
//
// A single stream (one substream after the preamble) is cut before its last start
// word on the word grid. In the multiplexed layout the substreams' words lie in
// chunks, and each substream's last packet may be spread over several of them: the
// file is rewritten from the first chunk that holds such a packet's bytes, each
// chunk keeping only the bytes that come before its substream's last start word,
// and one chunk a substream then brings its void start word. Packets keep their
// order. A stream whose preamble is neither is kept as it came.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervox_record {

// How to end a recorded file: its first `keep` bytes stay as they are; the pieces
// follow them, in order.
struct file_ending {
    // The recorded bytes [from, from + size), or, when `bytes` is not empty, those bytes.
    struct piece {
        std::uint64_t from = 0;
        std::uint64_t size = 0;
        std::string bytes;
    };
    std::uint64_t keep = 0;
    std::vector<piece> pieces;
    // The file ends as it is.
    bool unchanged = true;

    // The ending applied to the recorded bytes (for tests and small files).
    std::string applied_to(std::string_view recorded) const;
    // The size of the file once ended.
    std::uint64_t size() const;
};

class packet_edges {
public:
    // Follows the next recorded bytes.
    void take(const char* bytes, std::size_t n);
    std::uint64_t size() const { return size_; }

    // How to end the file at the last whole packet of every substream; unchanged
    // when the stream ended there already (its last word is the void start word).
    file_ending cut() const;

private:
    enum class layout { preamble, single, multiplexed, unknown };

    // The words of one substream, as far as they came.
    struct substream {
        std::uint32_t preamble_left = 0; // bytes of its own preamble still to come
        std::uint32_t word = 0;
        std::uint32_t word_bytes = 0;
        std::uint64_t word_start = 0; // offset of the first byte of the word being assembled
        std::optional<std::uint64_t> last_start; // offset of its last start word
        // A packet comes before the last start word, which therefore ends one: the
        // void start word may take its place. A first start word opens a packet.
        bool packet_before_last_start = false;
        bool ends_with_void = false; // its last bytes are the void start word
    };

    struct chunk {
        std::uint64_t header = 0; // offset of its header
        std::uint32_t length = 0;
        std::uint16_t id = 0;
        bool announcement = false;
        std::uint64_t payload_end() const { return header + 4 + length; }
    };

    void take_word_byte(substream& s, unsigned char byte);
    static void take_start_word(substream& s, std::uint32_t w, std::uint64_t at);
    void take_multiplexed(unsigned char byte);
    void forget_settled_chunks();
    file_ending cut_single() const;
    file_ending cut_multiplexed() const;

    layout layout_ = layout::preamble;
    std::uint64_t size_ = 0;
    std::string preamble_;
    substream single_;

    // Multiplexed layout: the chunk whose header or payload is being read.
    unsigned char header_[4] = {};
    std::uint32_t header_bytes_ = 0;
    std::uint32_t payload_left_ = 0;
    std::map<std::uint16_t, substream> substreams_; // by chunk id; announced ones
    // The chunks from the first one that may hold bytes to leave out; the last one may be unfinished.
    std::deque<chunk> chunks_;
    std::uint64_t chunks_since_look_ = 0;
};

} // namespace tervox_record
