/*
 * Turns packets into bytes in one growable buffer that a derived class empties through drain().
 * Each write reserves worst-case room, encodes through the returned pointer and commits the new
 * end, and the commit drains once the threshold is reached. Short ids must be defined before a
 * short header uses them, since later writes search the table filled there.
 */
#include "simulator/packet_encoder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace tervox_sim {

// A threshold of 0 becomes 1, so an empty commit does not drain. The 4096 spare bytes let a small
// packet fit without growth when the buffer is just below the threshold.
packet_encoder::packet_encoder(std::size_t drain_threshold)
    : threshold_(std::max<std::size_t>(drain_threshold, 1)), buffer_(std::make_unique<char[]>(threshold_ + 4096)),
      capacity_(threshold_ + 4096)
{}

void packet_encoder::write(tessel::id_version iv, std::span<const word> body, header_kind kind)
{
    switch (kind) {
    case header_kind::long_header:
        write_long(id_version_word(iv.id, iv.version), body);
        return;
    case header_kind::void_header: {
        // iv plays no part here: only the body follows the start word, hence room for one extra
        // word.
        char* out = reserve(max_encoded_bytes(body.size() + 1));
        out = store_le32(out, void_start_word);
        for (word w : body) out = encode_data_word(out, w);
        commit(out);
        return;
    }
    case header_kind::short_id: {
        const std::uint8_t s = short_id_of(iv);
        if (s == 0)
            throw std::logic_error("packet_encoder: no short id is defined for " +
                                   std::string(tessel::type_name(iv.id, iv.version)) + " (" + std::to_string(iv.id) +
                                   ", " + std::to_string(iv.version) + ")");
        write_short(s, body);
        return;
    }
    }
}

void packet_encoder::define_short_ids(std::span<const tessel::id_version> pairs, const header_texts& texts)
{
    if (pairs.size() > short_ids_.size())
        throw std::invalid_argument("packet_encoder: a header packet can define at most 253 short ids, not " +
                                    std::to_string(pairs.size()));
    packet_builder header(tessel::type::header);
    header.set("header_text_1", texts.text_1).set("header_text_2", texts.text_2).set("header_text_3", texts.text_3);
    header.resize_sequence(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        header.set_element(i, "version", pairs[i].version & 0xFFFFu).set_element(i, "id", pairs[i].id & 0xFFFFu);
        short_ids_[i] = pairs[i];
        defined_[i] = true;
    }
    write(header);
}

void packet_encoder::define_short_ids(std::span<const unsigned> type_indices, const header_texts& texts)
{
    std::vector<tessel::id_version> pairs;
    for (unsigned t : type_indices) pairs.push_back(tessel::catalogue_entry(t));
    define_short_ids(std::span<const tessel::id_version>(pairs), texts);
}

std::uint8_t packet_encoder::short_id_of(tessel::id_version iv) const
{
    // A pair held in two slots gives its lowest short id.
    for (std::size_t i = 0; i < short_ids_.size(); ++i)
        if (defined_[i] && short_ids_[i] == iv) return static_cast<std::uint8_t>(i + 1);
    return 0;
}

void packet_encoder::write_bytes(std::string_view bytes)
{
    char* out = reserve(bytes.size());
    // An empty view may hold a null pointer, which memcpy must not receive.
    if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
    commit(out + bytes.size());
}

void packet_encoder::consume(std::size_t n)
{
    n = std::min(n, size_);
    // The remainder can overlap its new place, hence memmove; moving n from size_ to drained_
    // keeps bytes_taken() unchanged.
    std::memmove(buffer_.get(), buffer_.get() + n, size_ - n);
    size_ -= n;
    drained_ += n;
}

void packet_encoder::make_room(std::size_t n)
{
    if (size_ > 0) drain();
    if (capacity_ - size_ >= n) return;
    // drain() may leave bytes behind, so growth covers them too: capacity 4097, 0 held and 10000
    // wanted gives max(8194, 10000) = 10000.
    const std::size_t capacity = std::max(2 * capacity_, size_ + n);
    auto bigger = std::make_unique<char[]>(capacity);
    if (size_ > 0) std::memcpy(bigger.get(), buffer_.get(), size_);
    buffer_ = std::move(bigger);
    capacity_ = capacity;
}

} // namespace tervox_sim
