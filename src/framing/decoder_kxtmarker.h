#pragma once
// Cuts a kxt stream (preamble, then start-word delimited packets with escapes)
// into packets, delivered in place from the word buffer of basic_kxtmarker.

#include "connection/basic_connection.h"
#include "framing/basic_kxtmarker.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tessel {

class decoder_kxtmarker : public basic_kxtmarker {
public:
    // Allocates the buffer; reads nothing. The full-waveform stream uses 1024, 340, true.
    decoder_kxtmarker(std::shared_ptr<basic_rconnection> connection, std::uint32_t size_words,
                      std::uint32_t headroom_words, bool with_preamble);

    // The next packet, valid until the next get. A packet cut off by the end of the
    // input comes with the words that arrived. Once nothing is left, get returns an
    // empty range and sets end_reported (a stream without packets gives one empty
    // range before that); a get after end_reported fails. After a failure inside a
    // packet, the next get drops that packet and goes on at the next start word,
    // at whatever byte it begins.
    void get(packet_range& packet) override;
    void next_region(basic_buffer& region) override;

    bool end_reported() const { return end_reported_; }
    // The last packet delivered ends where the input ended: it may have been cut off.
    bool cut_by_end_of_input() const { return cut_by_end_of_input_; }

private:
    // The packet being assembled: its first word, the next word to store, and
    // whether the stored words lag behind the cursor (after an escape or a wrap).
    struct assembly {
        std::uint32_t begin = 0;
        std::uint32_t write = 0;
        bool copying = false;
        bool escaped = false;
    };

    void check_preamble();
    // Assembles the packet that begins at the cursor.
    void assemble(packet_range& packet);
    // Drops bytes up to the next start word at any byte offset and restarts the ring
    // with it; the bytes of a last partial word wait for the next read.
    void resynchronise();
    std::vector<char> take_buffered_bytes();
    // Reads from the connection into the free region; head stays put at the end of input.
    void fill();
    // Whole words into dst, at most n; 0 at the end of the input.
    std::uint32_t read_words(word* dst, std::uint32_t n);
    // Makes room when the ring holds nothing but the packet being assembled.
    void grow_ring(assembly& packet);
    // Makes room when the stored words reach the end of the headroom.
    void grow_headroom(assembly& packet);
    // Moves the positions of the packet along with the words of a resize.
    void relocate(assembly& packet, std::uint32_t old_tail) const;
    // Stores the plain data word at the cursor and those after it, up to the next
    // marker word, the end of the buffered words or the end of the buffer.
    void take_plain_words(assembly& packet);
    void deliver(packet_range& packet, const assembly& words) const;

    std::shared_ptr<basic_rconnection> connection_;
    bool end_reported_ = false;
    bool cut_by_end_of_input_ = false;
    // A failure left the stream inside a packet: the next get searches a start word.
    bool awaiting_start_ = false;
    // Bytes of a word that begin the next read (after a resynchronisation).
    char carry_[4] = {};
    std::uint32_t carry_count_ = 0;
};

} // namespace tessel
