#pragma once
// The packet writing that both framings share: headers (long, short id, void), the
// header packet that defines short ids, escaping, and a byte buffer that its owner
// drains (single_stream into a byte sink, multiplex_stream into chunks).

#include "packets/catalogue.h"
#include "simulator/packet_builder.h"
#include "simulator/stream_encoding.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace tervox_sim {

enum class header_kind : std::uint8_t {
    long_header, // start word 0xFFFFFFFF, then id << 16 | version
    short_id, // start word 0xFFFFFF00 | s, s defined by an earlier header packet
    void_header, // start word 0xFFFFFFFE: reads as void_data (65535, 65535) whatever the body
};

// The three 16-byte texts of a header packet.
struct header_texts {
    std::string_view text_1, text_2, text_3;
};

class packet_encoder {
public:
    packet_encoder(const packet_encoder&) = delete;
    packet_encoder& operator=(const packet_encoder&) = delete;

    // A packet as words, start word first: the start word is written as it stands,
    // every later word escaped where needed.
    void write_packet(std::span<const word> packet_words)
    {
        char* out = reserve(max_encoded_bytes(packet_words.size()));
        commit(encode_packet(out, packet_words));
    }
    // A packet of (id, version) with this body. short_id needs a short id defined
    // for the pair (std::logic_error otherwise).
    void write(tessel::id_version iv, std::span<const word> body, header_kind kind = header_kind::long_header);
    void write(unsigned type_index, std::span<const word> body, header_kind kind = header_kind::long_header)
    {
        write(tessel::catalogue_entry(type_index), body, kind);
    }
    void write(const packet_builder& p, header_kind kind = header_kind::long_header)
    {
        write(p.id_version(), p.body(), kind);
    }
    // The fast forms: a long header or a short id s (1 to 253), then the body.
    void write_long(word id_version_word_value, std::span<const word> body)
    {
        char* out = reserve(max_encoded_bytes(body.size() + 2));
        out = store_le32(out, long_start_word);
        out = encode_data_word(out, id_version_word_value);
        for (word w : body) out = encode_data_word(out, w);
        commit(out);
    }
    void write_short(std::uint8_t short_id, std::span<const word> body)
    {
        char* out = reserve(max_encoded_bytes(body.size() + 1));
        out = store_le32(out, short_start_word(short_id));
        for (word w : body) out = encode_data_word(out, w);
        commit(out);
    }

    // Writes a header packet (long header) whose packet_ids give element i the short
    // id i + 1, and remembers them for short_id headers. At most 253 pairs (short
    // ids 254 and 255 name the other header kinds). Short ids not given again stay
    // as an earlier header packet defined them, as the reader keeps them.
    void define_short_ids(std::span<const tessel::id_version> pairs, const header_texts& texts = {});
    void define_short_ids(std::span<const unsigned> type_indices, const header_texts& texts = {});
    // The short id of (id, version), 0 when none is defined.
    std::uint8_t short_id_of(tessel::id_version iv) const;

    // The end of the stream: a void start word, so that a reader that delivers a
    // packet only when the next start word arrives delivers the last one too.
    void write_end_marker() { write_packet(std::span<const word>(&void_start_word, 1)); }
    // Bytes exactly as given, unescaped (a preamble, or deliberately broken data).
    void write_bytes(std::string_view bytes);

    // Bytes taken so far, buffered ones included.
    std::uint64_t bytes_taken() const { return drained_ + size_; }

protected:
    // drain_threshold: the owner's drain() is called once this many bytes are buffered.
    explicit packet_encoder(std::size_t drain_threshold);
    virtual ~packet_encoder() = default;

    // Takes bytes from the front of the buffer (consume); may leave a remainder.
    virtual void drain() = 0;

    std::string_view buffered() const { return {buffer_.get(), size_}; }
    void consume(std::size_t n);

private:
    char* reserve(std::size_t n)
    {
        if (capacity_ - size_ < n) make_room(n);
        return buffer_.get() + size_;
    }
    void commit(char* end)
    {
        size_ = static_cast<std::size_t>(end - buffer_.get());
        if (size_ >= threshold_) drain();
    }
    void make_room(std::size_t n);

    std::size_t threshold_;
    std::unique_ptr<char[]> buffer_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::uint64_t drained_ = 0;
    // Entry s - 1 is the pair of short id s; defined marks the entries set.
    std::array<tessel::id_version, 253> short_ids_{};
    std::array<bool, 253> defined_{};
};

} // namespace tervox_sim
