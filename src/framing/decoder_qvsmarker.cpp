#include "framing/decoder_qvsmarker.h"

#include "base/tessel_exception.h"
#include "wire/chunk_header.h"
#include "wire/stream_preamble.h"
#include "wire/stream_words.h"
#include "packets/packet_header.h"

#include <string>

#include <algorithm>
#include <bitset>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

namespace tessel {

namespace {
// Announcement texts hold no control characters; the bytes of a chunk header read at
// a byte where none begins mostly do.
bool is_announcement_text(std::string_view text)
{
    // Printable characters, and characters beyond ASCII as UTF-8 writes them.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
        if (b < 0x80) continue;
        std::size_t follow = 0;
        if (b >= 0xC2 && b < 0xE0)
            follow = 1;
        else if (b >= 0xE0 && b < 0xF0)
            follow = 2;
        else if (b >= 0xF0 && b < 0xF5)
            follow = 3;
        if (follow == 0 || i + follow >= text.size()) return false;
        for (std::size_t k = 1; k <= follow; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += follow;
    }
    return true;
}
// The packet words of a substream are reserved once, when it opens its first packet.
constexpr std::size_t reserved_packet_words = 1024;
// A packet being assembled is checked at this length, and at every doubling.
constexpr std::size_t first_length_check = 64;
// The name of the one job of a single-layout stream.
constexpr std::string_view single_job_name = "kxt";
} // namespace

decoder_qvsmarker::decoder_qvsmarker(std::shared_ptr<basic_rconnection> connection, std::uint16_t job_limit,
                                     const std::vector<std::string>& job_names)
    : connection_(std::move(connection)), input_(input_capacity + 4), current_(substreams_.end()), job_limit_(job_limit)
{
    for (std::size_t i = 0; i < job_names.size() && i <= 0xFFFF; ++i) {
        const auto job = static_cast<std::uint16_t>(i);
        job_names_[job] = job_names[i];
        job_numbers_[job_names[i]] = job;
    }
}

std::uint16_t decoder_qvsmarker::get(packet_range& packet)
{
    reads_on_ = false;
    if (preamble_pending_) read_stream_preamble();
    cut_by_end_of_input_ = false;
    // The common case without the assembly loop: the next packet lies whole in the input.
    if (!input_ended_ && cursor_ != filled_ && current_ != substreams_.end()) {
        qvs_substream& s = current_->second;
        if (!s.preamble_expected && s.reexamine && deliver_in_place(s, packet)) return s.job;
    }
    if (!input_ended_ && assemble(packet)) return current_->second.job;
    return finish(packet);
}

void decoder_qvsmarker::read_stream_preamble()
{
    preamble_bytes bytes{}; // bytes that do not arrive read as zeros
    connection_->read(reinterpret_cast<char*>(bytes.data()), preamble_size);
    if (bytes == single_preamble)
        single_layout_ = true;
    else if (bytes != multiplex_preamble)
        TESSEL_THROW("decoder_qvsmarker::get: bad preamble");
    preamble_pending_ = false;
    position_ += preamble_size;
    cursor_ = filled_ = 0;
}

bool decoder_qvsmarker::assemble(packet_range& packet)
{
    for (;;) {
        if (cursor_ == filled_) {
            underflow();
            if (input_ended_) return false;
        }
        qvs_substream& s = current_->second;
        if (s.preamble_expected) {
            take_preamble_bytes(s);
            continue;
        }
        if (s.reexamine && deliver_in_place(s, packet)) return true;
        std::uint64_t word_start = s.held_start;
        if (s.reexamine) {
            s.reexamine = false;
        } else if (s.byte_count == 0 && buffered() >= 4) {
            if (!take_whole_words(s)) continue;
            deliver(packet, s);
            return true;
        } else {
            take_word_bytes(s);
            if (s.byte_count < 4) continue;
            word_start = position_ - 4;
        }
        if (take_word(s, s.word, word_start)) {
            deliver(packet, s);
            return true;
        }
    }
}

bool decoder_qvsmarker::deliver_in_place(qvs_substream& s, packet_range& packet)
{
    // The held word is the last one consumed when it ends at the cursor.
    if (cursor_ < 4 || cursor_ % 4 != 0 || s.held_start + 4 != position_) return false;
    word* const start = input_.word_at(cursor_ / 4 - 1);
    if (*start != s.word) return false;
    const std::size_t available = buffered() / 4;
    const std::size_t n = plain_words_from(start + 1, available);
    // Not when the packet goes on past the buffer or holds an escaped word.
    if (n == available || !is_start_word(start[1 + n])) return false;
    // Nor when a length check would have stopped it as it grew: assembled, it is judged
    // as it would be in a stream read in other pieces. The check's answer can only turn
    // to no as a packet grows, so the last length it would be checked at tells.
    if (n + 1 >= first_length_check && length_check_ != nullptr) {
        std::size_t checked = first_length_check;
        while (2 * checked <= n + 1) checked *= 2;
        if (length_check_(length_check_context_, s.job, start, checked) != nullptr) return false;
    }
    packet = packet_range(start, start + 1 + n);
    last_in_place_ = true;
    last_start_byte_ = cursor_ - 4;
    s.packet_start = s.held_start;
    s.bytes_without_start = 0;
    s.word = start[1 + n];
    s.held_start = position_ + 4 * n;
    cursor_ += 4 * (n + 1);
    position_ += 4 * (n + 1);
    return true;
}

packet_range decoder_qvsmarker::in_place_words()
{
    if (preamble_pending_ || input_ended_ || cursor_ == filled_ || current_ == substreams_.end()) return {};
    const qvs_substream& s = current_->second;
    if (s.preamble_expected || !s.reexamine || cursor_ < 4 || cursor_ % 4 != 0 || s.held_start + 4 != position_)
        return {};
    word* const start = input_.word_at(cursor_ / 4 - 1);
    if (*start != s.word) return {};
    return packet_range(start, start + 1 + buffered() / 4);
}

void decoder_qvsmarker::consume_in_place(const word* last_start, const word* next_start)
{
    qvs_substream& s = current_->second;
    const word* const held = input_.word_at(cursor_ / 4 - 1);
    const auto words = static_cast<std::size_t>(next_start - held);
    last_in_place_ = true;
    last_start_byte_ = cursor_ - 4 + 4 * static_cast<std::size_t>(last_start - held);
    s.packet_start = s.held_start + 4 * static_cast<std::uint64_t>(last_start - held);
    s.bytes_without_start = 0;
    s.word = *next_start;
    s.held_start += 4 * words;
    cursor_ += 4 * words;
    position_ += 4 * words;
    cut_by_end_of_input_ = false;
}

packet_range decoder_qvsmarker::upcoming_words()
{
    if (current_ == substreams_.end() || input_ended_) return {};
    const qvs_substream& s = current_->second;
    if (!s.reexamine || cursor_ < 4 || cursor_ % 4 != 0 || s.held_start + 4 != position_) return {};
    word* const start = input_.word_at(cursor_ / 4 - 1);
    return packet_range(start, start + 1 + buffered() / 4);
}

// The comparison waits for the loop's next round, so it follows any refill.
void decoder_qvsmarker::take_preamble_bytes(qvs_substream& s)
{
    if (s.preamble_count == preamble_size) {
        s.preamble_expected = false;
        if (s.preamble == single_preamble) return;
        // Reported once: the substream's bytes are then searched for packets, from the
        // first of the sixteen on, so that reading makes progress.
        read_again(reinterpret_cast<const char*>(s.preamble.data()), preamble_size);
        position_ -= preamble_size;
        reads_on_ = true;
        TESSEL_THROW("decoder_qvsmarker::get: bad substream preamble");
    }
    const std::size_t n = std::min(preamble_size - s.preamble_count, buffered());
    std::memcpy(s.preamble.data() + s.preamble_count, input_.data() + cursor_, n);
    s.preamble_count = static_cast<std::uint8_t>(s.preamble_count + n);
    cursor_ += n;
    position_ += n;
}

void decoder_qvsmarker::take_word_bytes(qvs_substream& s)
{
    if (s.byte_count == 0) s.word = 0;
    const std::size_t n = std::min<std::size_t>(4 - s.byte_count, buffered());
    for (std::size_t i = 0; i < n; ++i) {
        const auto byte = static_cast<unsigned char>(input_[cursor_ + i]);
        s.word |= std::uint32_t{byte} << (8 * s.byte_count++);
    }
    cursor_ += n;
    position_ += n;
}

bool decoder_qvsmarker::take_whole_words(qvs_substream& s)
{
    // A word that slid by a byte while awaiting a start word is finished byte by byte.
    while (buffered() >= 4 && s.byte_count == 0) {
        if (!s.awaiting_start && !s.escape_pending) {
            take_plain_run(s);
            if (buffered() < 4) break;
        }
        const std::uint32_t w = load_word(input_.data() + cursor_);
        cursor_ += 4;
        position_ += 4;
        if (take_word(s, w, position_ - 4)) return true;
    }
    return false;
}

// A packet has no length field: a start word followed by endless data would
// otherwise take all memory.
void decoder_qvsmarker::refuse_oversized_packet(qvs_substream& s)
{
    s.packet_words.clear();
    s.awaiting_start = true;
    s.escape_pending = false;
    s.byte_count = 0;
    TESSEL_THROW("decoder_qvsmarker::get: packet longer than " + std::to_string(max_packet_words) +
                 " words (from byte " + std::to_string(s.packet_start) + "), dropped");
}

// Plain data words go into the packet as one block.
void decoder_qvsmarker::take_plain_run(qvs_substream& s)
{
    const char* const from = input_.data() + cursor_;
    const std::size_t old_size = s.packet_words.size();
    // The run ends at the packet's next length check and at its longest length, so
    // that the check looks at the same words, and the word past the longest length is
    // refused on its own, wherever the input's reads ended.
    const std::size_t to_check = s.next_length_check > old_size ? s.next_length_check - old_size : 0;
    const std::size_t available = std::min({buffered() / 4, to_check, max_packet_words - old_size});
    const std::size_t n = plain_word_count(from, available);
    if (n == 0) return;
    s.packet_words.resize(old_size + n);
    std::memcpy(s.packet_words.data() + old_size, from, 4 * n);
    cursor_ += 4 * n;
    position_ += 4 * n;
    if (s.packet_words.size() >= s.next_length_check) check_growing_packet(s);
}

bool decoder_qvsmarker::take_word(qvs_substream& s, std::uint32_t w, std::uint64_t word_start)
{
    s.byte_count = 0;
    if (s.awaiting_start) {
        if (is_start_word(w)) {
            if (s.packet_words.capacity() == 0) s.packet_words.reserve(reserved_packet_words);
            s.packet_words.clear();
            s.packet_words.push_back(w);
            open_packet(s, w);
            s.awaiting_start = false;
            s.packet_start = word_start;
            s.bytes_without_start = 0;
        } else {
            // Only damage (a lost or inserted byte) leaves words between packets, and
            // then the next start word may begin at any byte: the search moves on by
            // one byte, so it tries every offset in stream order.
            s.word = w >> 8;
            s.byte_count = 3;
            // Bytes that never start a packet would keep a read (or an open) busy for as
            // long as they come: each stretch of the longest packet's size is reported.
            if (++s.bytes_without_start == 4 * std::uint64_t{max_packet_words}) {
                s.bytes_without_start = 0;
                TESSEL_THROW("decoder_qvsmarker::get: no start word in " + std::to_string(4 * max_packet_words) +
                             " bytes");
            }
        }
    } else if (s.escape_pending) {
        append_word(s, ~w);
        s.escape_pending = false;
    } else if (w == escape_word) {
        s.escape_pending = true;
    } else if (is_start_word(w)) {
        s.awaiting_start = true;
        s.reexamine = true;
        s.word = w;
        s.byte_count = 4;
        s.held_start = word_start;
        last_in_place_ = false;
        return true;
    } else {
        append_word(s, w);
    }
    return false;
}

void decoder_qvsmarker::open_packet(qvs_substream& s, std::uint32_t start_word)
{
    // The start word has just been consumed: the packet's next byte is at the cursor.
    char bytes[4];
    std::memcpy(bytes, &start_word, 4);
    s.spilled.assign(bytes, bytes + 4);
    raw_mark_ = cursor_;
    s.next_length_check = first_length_check;
}

void decoder_qvsmarker::spill_packet_bytes()
{
    if (current_ == substreams_.end()) return;
    qvs_substream& s = current_->second;
    if (s.awaiting_start) return;
    // The bytes of an unfinished word go on to the next chunk of the substream.
    const std::size_t end = filled_ - std::min<std::size_t>(s.byte_count, filled_);
    if (raw_mark_ < end) s.spilled.insert(s.spilled.end(), input_.data() + raw_mark_, input_.data() + end);
    raw_mark_ = 0;
}

void decoder_qvsmarker::read_again(const char* bytes, std::size_t n)
{
    std::string again(bytes, n);
    again.append(input_.data() + cursor_, filled_ - cursor_);
    if (input_.size() < again.size()) input_.resize(again.size());
    std::memcpy(input_.data(), again.data(), again.size());
    cursor_ = 0;
    filled_ = again.size();
    raw_mark_ = 0;
}

std::uint64_t decoder_qvsmarker::last_packet_start() const
{
    return current_ == substreams_.end() ? 0 : current_->second.packet_start;
}

bool decoder_qvsmarker::resume_inside_last_packet(packet_range& packet)
{
    if (current_ == substreams_.end() || input_ended_) return false;
    qvs_substream& s = current_->second;
    if (!s.reexamine) return false;
    // A start word may begin in the held start word and end in the three bytes after it.
    while (filled_ - cursor_ < 3 && read_further(packet)) {}
    static const std::vector<char> none;
    return search_packet_again(s, last_in_place_ ? none : s.spilled, last_in_place_ ? last_start_byte_ : raw_mark_);
}

decoder_qvsmarker::packet_bytes_view decoder_qvsmarker::last_packet_bytes(std::string& gathered)
{
    if (current_ == substreams_.end() || input_ended_ || !current_->second.reexamine) return {};
    const qvs_substream& s = current_->second;
    const std::size_t from = last_in_place_ ? last_start_byte_ : raw_mark_;
    if (from > cursor_) return {};
    // The bytes after the packet that are looked at are bounded, so that what is
    // decided of a packet does not depend on how much of the stream came with it.
    const std::size_t after = std::min(filled_ - cursor_, packet_lookahead_bytes);
    if (last_in_place_ || s.spilled.empty()) return {input_.data() + from, cursor_ - from, cursor_ - from + after};
    gathered.assign(s.spilled.begin(), s.spilled.end());
    gathered.append(input_.data() + from, cursor_ - from + after);
    return {gathered.data(), s.spilled.size() + (cursor_ - from), gathered.size()};
}

bool decoder_qvsmarker::read_further(packet_range& packet)
{
    if (current_ == substreams_.end() || input_ended_ || !current_->second.reexamine) return false;
    if (single_layout_ ? connection_->eof : chunk_remaining_ == 0) return false;
    constexpr std::size_t piece = 4096;
    if (input_.size() - filled_ < piece) {
        // A packet in place moves with the input's bytes, before a read that may fail.
        const word* const words = input_.word_at(0);
        const std::less<const word*> before;
        const bool in_place = !before(packet.begin(), words) && before(packet.begin(), words + input_.size() / 4);
        const std::ptrdiff_t at = in_place ? packet.begin() - words : 0;
        const std::ptrdiff_t length = packet.end() - packet.begin();
        // The bytes before the last packet's go, in whole words, so that the packets in
        // place stay on the input's word grid.
        const std::size_t from = last_in_place_ ? last_start_byte_ : raw_mark_;
        const std::size_t gone = std::min(from, cursor_) / 4 * 4;
        std::memmove(input_.data(), input_.data() + gone, filled_ - gone);
        filled_ -= gone;
        cursor_ -= gone;
        raw_mark_ -= std::min(raw_mark_, gone);
        last_start_byte_ -= std::min(last_start_byte_, gone);
        if (input_.size() - filled_ < piece) input_.resize(filled_ + piece);
        if (in_place) {
            word* const begin = input_.word_at(0) + (at - static_cast<std::ptrdiff_t>(gone / 4));
            packet = packet_range(begin, begin + length);
        }
    }
    const std::size_t room = input_.size() - filled_;
    std::size_t received = 0;
    if (single_layout_) {
        received = connection_->readsome(input_.data() + filled_, static_cast<std::uint32_t>(room));
    } else {
        received = read_stream_some(input_.data() + filled_, std::min<std::size_t>(room, chunk_remaining_));
        chunk_remaining_ = static_cast<std::uint16_t>(chunk_remaining_ - received);
        remember_recent(input_.data() + filled_, received);
    }
    filled_ += received;
    return received != 0;
}

void decoder_qvsmarker::resume_inside_last_packet_at(std::size_t offset)
{
    qvs_substream& s = current_->second;
    static const std::vector<char> none;
    search_packet_again(s, last_in_place_ ? none : s.spilled, last_in_place_ ? last_start_byte_ : raw_mark_, offset);
}

void decoder_qvsmarker::check_growing_packet(qvs_substream& s)
{
    s.next_length_check = 2 * s.packet_words.size();
    if (length_check_ == nullptr) return;
    const char* wrong = length_check_(length_check_context_, s.job, s.packet_words.data(), s.packet_words.size());
    if (wrong == nullptr) return;
    const std::uint64_t from = s.packet_start;
    // Only the packet's own bytes are searched: how many come after them in the
    // input depends on how the input was read.
    if (search_packet_again(s, s.spilled, raw_mark_, 0, false)) note_passed_over(from, from, wrong, true);
}

bool decoder_qvsmarker::search_packet_again(qvs_substream& s, const std::vector<char>& spilled,
                                            std::size_t in_input_from, std::size_t from_offset, bool look_past)
{
    // The packet's bytes from its start word on: those spilled first, then those
    // still in the input; the bytes after them in the input may end a start word
    // that begins in the packet's last word.
    if (in_input_from > cursor_) return false;
    const std::size_t packet_bytes = spilled.size() + (cursor_ - in_input_from);
    const std::size_t known_bytes = packet_bytes + (look_past ? filled_ - cursor_ : 0);
    const auto byte_at = [&](std::size_t i) {
        return i < spilled.size() ? spilled[i] : input_[in_input_from + (i - spilled.size())];
    };
    bool found = from_offset != 0;
    for (std::size_t k = 1; k < packet_bytes && k + 4 <= known_bytes && !found; ++k) {
        if (k % 4 == 0) continue;
        const std::uint32_t w = static_cast<std::uint8_t>(byte_at(k)) |
                                std::uint32_t{static_cast<std::uint8_t>(byte_at(k + 1))} << 8 |
                                std::uint32_t{static_cast<std::uint8_t>(byte_at(k + 2))} << 16 |
                                std::uint32_t{static_cast<std::uint8_t>(byte_at(k + 3))} << 24;
        found = is_start_word(w);
    }
    if (!found) return false;
    // Every byte from the packet's second on (or from the one given) is searched again.
    const std::size_t again_from = from_offset != 0 ? from_offset : 1;
    if (again_from >= packet_bytes) return false;
    if (spilled.empty()) {
        cursor_ = in_input_from + again_from;
    } else if (again_from >= spilled.size()) {
        cursor_ = in_input_from + (again_from - spilled.size());
    } else {
        std::string again(spilled.begin() + static_cast<std::ptrdiff_t>(again_from), spilled.end());
        again.append(input_.data() + in_input_from, cursor_ - in_input_from);
        read_again(again.data(), again.size());
    }
    position_ -= packet_bytes - again_from;
    s.awaiting_start = true;
    s.reexamine = false;
    s.byte_count = 0;
    s.word = 0;
    s.escape_pending = false;
    s.bytes_without_start = 0;
    s.packet_words.clear();
    s.spilled.clear();
    s.next_length_check = first_length_check;
    // Bytes lost or inserted in a chunk move its end: the next header may be read a
    // few bytes from where it is.
    next_header_suspect_ = !single_layout_;
    return true;
}

void decoder_qvsmarker::note_passed_over(std::uint64_t from, std::uint64_t to, const char* sign, bool packet)
{
    if (!passed_over_) {
        passed_over_.from = from;
        passed_over_.first_sign = sign;
    }
    passed_over_.from = std::min(passed_over_.from, from);
    passed_over_.to = std::max<std::uint64_t>({passed_over_.to, to, 1});
    passed_over_.packets += packet ? 1 : 0;
    passed_over_.framing = passed_over_.framing || !packet;
}

void decoder_qvsmarker::append_word(qvs_substream& s, std::uint32_t w)
{
    if (s.packet_words.size() >= max_packet_words) refuse_oversized_packet(s);
    s.packet_words.push_back(w);
    if (s.packet_words.size() >= s.next_length_check) check_growing_packet(s);
}

void decoder_qvsmarker::deliver(packet_range& packet, qvs_substream& s)
{
    std::uint32_t* const words = s.packet_words.data();
    packet = packet_range(words, words + s.packet_words.size());
}

std::uint16_t decoder_qvsmarker::finish(packet_range& packet)
{
    if (current_ != substreams_.end() && current_->second.flushed) {
        substreams_.erase(current_);
        current_ = substreams_.begin();
    }
    if (substreams_.empty()) {
        current_ = substreams_.end();
        packet = packet_range();
        end_reported_ = true;
        return 0;
    }
    // Jobs that were announced but never sent a data chunk have no current one.
    if (current_ == substreams_.end()) current_ = substreams_.begin();

    qvs_substream& s = current_->second;
    std::uint32_t last = void_start_word; // the words of an unfinished packet are dropped
    // A stream ends with a void start word; a cut inside a chunk has failed a get already.
    if (!cut_at_end_ && (single_layout_ || chunk_remaining_ == 0)) {
        if (!s.awaiting_start)
            cut_at_end_ = input_cut{s.packet_start, position_, false};
        else if (s.byte_count == 4 && s.word != void_start_word)
            cut_at_end_ = input_cut{s.held_start, position_, false};
    }
    if (s.byte_count == 4) {
        // The start word that ended the last packet: of its packet nothing came.
        last = s.word;
        cut_by_end_of_input_ = true;
        s.awaiting_start = false;
        s.byte_count = 0;
    }
    s.packet_words.clear();
    s.packet_words.push_back(last);
    s.flushed = true;
    deliver(packet, s);
    return s.job;
}

void decoder_qvsmarker::underflow()
{
    spill_packet_bytes();
    cursor_ = filled_ = 0;
    if (!single_layout_) {
        underflow_multiplexed();
        return;
    }
    if (chunk_remaining_ == 0) chunk_remaining_ = static_cast<std::uint16_t>(input_capacity);
    if (substreams_.empty()) open_single_substream();
    read_chunk_data();
}

void decoder_qvsmarker::open_single_substream()
{
    if (job_names_.empty())
        job_names_[0] = std::string(single_job_name);
    else if (job_names_.begin()->second != single_job_name)
        input_ended_ = true; // the one job is not wanted
    job_descriptions_[0] = connection_->name;
    qvs_substream s(0);
    s.preamble_expected = false; // the stream preamble was its preamble
    s.flushed = input_ended_;
    current_ = substreams_.insert_or_assign(0, std::move(s)).first;
}

void decoder_qvsmarker::underflow_multiplexed()
{
    if (chunk_remaining_ != 0) {
        read_chunk_data();
        return;
    }
    for (;;) {
        unsigned char header[chunk_header_size];
        const std::size_t header_got = read_stream(reinterpret_cast<char*>(header), chunk_header_size);
        if (header_got < chunk_header_size) {
            input_ended_ = true;
            if (header_got != 0 && !cut_at_end_) cut_at_end_ = input_cut{position_, position_ + header_got, true};
            return;
        }
        // The bytes before it are looked at only when this header makes no sense:
        // it is remembered once it does.
        const auto header_bytes = reinterpret_cast<const char*>(header);
        const auto [length, chunk_id] = read_chunk_header(header);
        position_ += chunk_header_size;
        // After bytes lost or inserted in the chunk before, a header is believed only
        // when the two after it are plausible too.
        // The header before was sound: the damage lay in its chunk's bytes, and those
        // were read.
        if (std::exchange(next_header_suspect_, false) && !header_chain_holds(header_bytes)) {
            refuse_header(header_bytes, {}, true);
            continue;
        }
        // A substream preamble that begins inside the header, or a few bytes into the
        // chunk, shows the header read a few bytes from where it is (bytes lost or
        // inserted before it).
        if (preamble_misplaced_after(header_bytes)) {
            refuse_header(header_bytes, {});
            continue;
        }
        const bool known_chunk = known_chunk_id(chunk_id);
        // A chunk's length counts once a known chunk's header has followed it.
        if (known_chunk) longest_sound_chunk_ = std::max(longest_sound_chunk_, last_data_length_);
        last_data_length_ = 0;
        chunk_remaining_ = length;
        // A known id with a length beyond every sound chunk's (the first data chunk's
        // included) may be a header read at a byte where none begins: bytes lost or
        // inserted before it. Believed, it would hand the chunks that it covers, their
        // headers and the other jobs' data with them, to one job, whose packets would
        // then fail a read at every header they hold; so it is believed only when the
        // header of a known chunk or an announcement follows.
        // The first chunks of a job carry its substream's preamble: a header of the job
        // whose bytes go on with it is believed however long it is.
        const preamble_fit opening = fits_preamble(chunk_id, length);
        if (opening == preamble_fit::continues && length > longest_sound_chunk_) cut_opening_chunk(length);
        // A job's first chunk whose bytes do not go on with the preamble has a damaged
        // preamble or a header read where none begins: it must end where a known
        // chunk's header follows, a few bytes either way, not past the input's end.
        if (opening == preamble_fit::breaks && length > longest_sound_chunk_ && !breaking_chunk_ends_well(length)) {
            refuse_header(header_bytes, {});
            continue;
        }
        if (known_chunk && length > longest_sound_chunk_ && opening != preamble_fit::continues &&
            !longer_chunk_believed(header_bytes, length))
            continue;
        if (length == 0 || known_chunk_id(chunk_id)) remember_recent(header_bytes, chunk_header_size);
        if (length == 0) continue;
        if (skipped_chunk_ids_.contains(chunk_id)) {
            // A skipped job's chunk is as sound as a read one.
            last_data_length_ = length;
            discard_chunk();
            if (excess_chunk_ids_.erase(chunk_id) != 0) {
                reads_on_ = true;
                TESSEL_THROW("decoder_qvsmarker::underflow: more than " + std::to_string(max_jobs) +
                             " jobs: the data of chunk id " + std::to_string(chunk_id) + " is skipped");
            }
            continue;
        }
        if (!chunk_names_.contains(chunk_id) && adopt_unnamed_job(chunk_id, length, header_bytes) &&
            length > longest_sound_chunk_)
            cut_opening_chunk(length);
        if (chunk_names_.contains(chunk_id)) {
            const auto found = substreams_.find(chunk_id);
            if (found == substreams_.end()) {
                // A substream leaves the map only after the input ended; never current again.
                discard_chunk();
                continue;
            }
            current_ = found;
            last_data_length_ = chunk_remaining_; // as long as a cut left it
            last_header_back_ = chunk_header_size;
            read_chunk_data();
            return;
        }
        read_announcement(chunk_id);
    }
}

bool decoder_qvsmarker::read_ahead(std::string& ahead, std::size_t n)
{
    const std::size_t old = ahead.size();
    if (n <= old) return true;
    ahead.resize(n);
    ahead.resize(old + read_stream(ahead.data() + old, n - old));
    return ahead.size() == n;
}

void decoder_qvsmarker::put_back(std::string ahead)
{
    taken_ -= ahead.size();
    ahead.append(put_back_, put_back_next_);
    put_back_ = std::move(ahead);
    put_back_next_ = 0;
}

bool decoder_qvsmarker::chunks_inside(const std::string& bytes, std::size_t within, std::size_t end) const
{
    return first_chunk_inside(bytes, within, end) != std::string::npos;
}

std::size_t decoder_qvsmarker::first_chunk_inside(const std::string& bytes, std::size_t within, std::size_t end) const
{
    // For each byte i, worked from the end back: the headers of non-empty known chunks
    // that follow one another from i on, each chunk ending where the next header
    // begins (chain), and those of them that lead to `end` exactly (landing); 0 when
    // none. The ids of announcements that made no sense count as known, and so does
    // any id of a chunk as long as the longest sound one: the chunks of a job whose
    // announcement was lost lie between the others. Three that land, or six in a row
    // anywhere, are more than data holds by chance.
    constexpr unsigned landing_enough = 3, chain_enough = 6;
    if (end < chunk_header_size) return std::string::npos;
    // The known ids as bits: most bytes begin no known chunk's header, and fewer such
    // headers than three land nowhere.
    std::bitset<65536> known_ids;
    for (const auto& named : chunk_names_) known_ids.set(named.first);
    for (const std::uint16_t id : skipped_chunk_ids_) known_ids.set(id);
    for (const std::uint16_t id : unnamed_ids_) known_ids.set(id);
    const auto begins_known = [&](std::uint16_t length, std::uint16_t id) {
        return length != 0 && (known_ids[id] || (longest_sound_chunk_ != 0 && length == longest_sound_chunk_));
    };
    const std::size_t last_start = end - chunk_header_size + 1;
    unsigned candidates = 0;
    for (std::size_t i = 0; i < last_start && candidates < landing_enough; ++i) {
        const auto [length, id] = read_chunk_header(bytes.data() + i);
        candidates += begins_known(length, id) ? 1u : 0u;
    }
    if (candidates < landing_enough) return std::string::npos;
    std::size_t first = std::string::npos;
    std::vector<std::uint8_t> chain(end + 1, 0), landing(end + 1, 0);
    for (std::size_t i = last_start; i-- > 0;) {
        const auto [length, id] = read_chunk_header(bytes.data() + i);
        if (!begins_known(length, id)) continue;
        const std::size_t next = i + chunk_header_size + length;
        const bool last = next + chunk_header_size > end; // no header fits after it
        chain[i] = static_cast<std::uint8_t>(std::min(chain_enough, 1u + (last ? 0u : chain[next])));
        if (next == end || (!last && landing[next] != 0))
            landing[i] = static_cast<std::uint8_t>(std::min(landing_enough, 1u + (last ? 0u : landing[next])));
        if (i < within && (chain[i] == chain_enough || landing[i] == landing_enough)) first = i;
    }
    return first;
}

bool decoder_qvsmarker::longer_chunk_believed(const char* header, std::uint16_t length)
{
    // The chunk's bytes and what follows, read ahead as far as needed. Known chunks'
    // headers that follow one another from inside the chunk to its end (to the end of
    // the input, when that comes in the chunk or in the header after it) show that its
    // header was read where none begins. Else it is believed when the input ends in it
    // or in the header after it, or when the header of a known chunk, or of an
    // announcement and its text, follows it after any empty chunks (of any id).
    std::string ahead;
    const bool whole = read_ahead(ahead, std::size_t{length} + chunk_header_size);
    bool believed = !chunks_inside(ahead, length, whole ? length : ahead.size());
    for (std::size_t next = length; whole && believed && read_ahead(ahead, next + chunk_header_size);
         next += chunk_header_size) {
        const auto [next_length, next_id] = read_chunk_header(ahead.data() + next);
        // Four zero bytes read as an empty chunk of a known id are data as often.
        if (next_length == 0) continue;
        if (known_chunk_id(next_id)) break;
        const std::size_t text_at = next + chunk_header_size;
        believed = read_ahead(ahead, text_at + next_length) &&
                   is_announcement_text(std::string_view(ahead).substr(text_at, next_length));
        break;
    }
    // The first data chunk sets the length that sound chunks have: a few bytes lost or
    // inserted in it put the next header a few bytes from its end, where it is looked
    // for before the chunk is refused.
    if (!believed && whole && longest_sound_chunk_ == 0 && !chunks_inside(ahead, length, length))
        believed = known_header_near(ahead, length);
    if (believed) {
        put_back(std::move(ahead)); // read again from the chunk's first byte
        return true;
    }
    refuse_header(header, std::move(ahead));
    return false;
}

void decoder_qvsmarker::refuse_header(const char* header, std::string ahead, bool last_header_sound)
{
    const std::string& before = chunk_tail_;
    std::string seen = before;
    seen.append(header, chunk_header_size);
    seen.append(ahead);
    const std::uint64_t seen_at = position_ - chunk_header_size - before.size();
    const std::size_t previous_header = last_header_back_ <= before.size() ? before.size() - last_header_back_ : 0;
    const std::size_t refused = before.size();
    chunk_remaining_ = 0;
    find_next_chunk(std::move(seen), seen_at, refused, previous_header, last_header_sound);
}

bool decoder_qvsmarker::adopt_unnamed_job(std::uint16_t chunk_id, std::uint16_t length, const char* header)
{
    // A job whose announcement was lost: its first chunk opens with the substream's
    // preamble. When every job is wanted, it is read under a name that says so.
    if (job_limit_ != 0 || length < preamble_size || job_names_.size() >= max_jobs) return false;
    std::string ahead;
    const bool opens =
        read_ahead(ahead, preamble_size) && std::memcmp(ahead.data(), single_preamble.data(), preamble_size) == 0;
    put_back(std::move(ahead));
    if (!opens) return false;
    const auto job = static_cast<std::uint16_t>(job_names_.size());
    std::string name = "unnamed chunk id " + std::to_string(chunk_id);
    job_numbers_.emplace(name, job);
    job_names_[job] = name;
    chunk_names_[chunk_id] = std::move(name);
    substreams_.insert_or_assign(chunk_id, qvs_substream(job));
    remember_recent(header, chunk_header_size);
    note_passed_over(position_ - chunk_header_size, position_, "a chunk of an id that no announcement named", false);
    return true;
}

decoder_qvsmarker::preamble_fit decoder_qvsmarker::fits_preamble(std::uint16_t chunk_id, std::uint16_t length)
{
    const auto found = substreams_.find(chunk_id);
    if (found == substreams_.end() || !found->second.preamble_expected || length == 0) return preamble_fit::none_due;
    std::string ahead;
    read_ahead(ahead, std::min<std::size_t>(length, preamble_size - found->second.preamble_count));
    const preamble_fit fit = preamble_goes_on(found->second, ahead) ? preamble_fit::continues : preamble_fit::breaks;
    put_back(std::move(ahead));
    return fit;
}

bool decoder_qvsmarker::preamble_goes_on(const qvs_substream& s, std::string_view bytes)
{
    const std::size_t n = std::min(bytes.size(), preamble_size - s.preamble_count);
    return n != 0 && std::memcmp(bytes.data(), single_preamble.data() + s.preamble_count, n) == 0;
}

bool decoder_qvsmarker::header_chain_holds(const char* header)
{
    std::string bytes(header, chunk_header_size);
    std::string ahead;
    bool need_more = true;
    bool holds = false;
    for (std::size_t want = 4096; need_more; want *= 2) {
        need_more = false;
        const bool all = read_ahead(ahead, want);
        bytes.resize(chunk_header_size);
        bytes.append(ahead);
        holds = is_chunk_header_at(bytes, 0, need_more);
        // The input ends in the chain: it holds as far as it goes.
        if (need_more && !all) {
            holds = true;
            break;
        }
        if (want > 4 * 65540) break;
    }
    put_back(std::move(ahead));
    return holds;
}

bool decoder_qvsmarker::preamble_misplaced_after(const char* header)
{
    if (preambles_all_seen_) return false;
    preambles_all_seen_ = std::none_of(substreams_.begin(), substreams_.end(),
                                       [](const auto& s) { return s.second.preamble_expected; }) &&
                          !substreams_.empty();
    if (preambles_all_seen_) return false;
    constexpr std::size_t reach = 8;
    std::string ahead;
    read_ahead(ahead, reach + preamble_size - chunk_header_size);
    std::string bytes(header, chunk_header_size);
    bytes.append(ahead);
    put_back(std::move(ahead));
    const std::string_view preamble(reinterpret_cast<const char*>(single_preamble.data()), preamble_size);
    for (std::size_t at = 1; at < reach; ++at)
        if (at != chunk_header_size && at + preamble_size <= bytes.size() &&
            std::string_view(bytes).substr(at, preamble_size) == preamble)
            return true;
    return false;
}

void decoder_qvsmarker::cut_opening_chunk(std::uint16_t length)
{
    // A job's first chunk is where its header says, but its length may be damaged:
    // known chunks' headers that follow one another inside it show where it ends.
    // Far enough past its end for six chunks of the common sizes in a row.
    constexpr std::size_t past = 32768;
    std::string ahead;
    const bool whole = read_ahead(ahead, std::size_t{length} + chunk_header_size);
    // A known chunk's header where it ends, or a few bytes from there (bytes lost or
    // inserted in the chunk), speaks for its length, unless headers of chunks of one
    // length follow one another inside it: an id of a few jobs is a small number,
    // which data holds often, and the lengths of data read as headers vary.
    const bool ends_well = whole && (known_chunk_id(read_chunk_header(ahead.data() + length).chunk_id) ||
                                     known_header_near(ahead, length));
    read_ahead(ahead, std::size_t{length} + past);
    std::size_t anywhere = std::string::npos;
    if (!ends_well) {
        const std::size_t inside = first_chunk_inside(ahead, length, whole ? length : ahead.size());
        anywhere = inside != std::string::npos ? inside : first_chunk_inside(ahead, length, ahead.size());
    }
    anywhere = std::min(anywhere, first_even_chunks_inside(ahead, length)); // npos is the largest
    put_back(std::move(ahead));
    if (anywhere == std::string::npos) return;
    chunk_remaining_ = static_cast<std::uint16_t>(anywhere);
    note_passed_over(position_ - chunk_header_size, position_,
                     "a chunk header of a length that its chunk does not have", false);
}

bool decoder_qvsmarker::breaking_chunk_ends_well(std::uint16_t length)
{
    std::string ahead;
    bool well = false;
    if (read_ahead(ahead, std::size_t{length} + chunk_header_size)) {
        // Of the chunk's own length, as a stream's chunks mostly are: a known id alone
        // is a small number, which data holds often.
        const auto [next_length, id] = read_chunk_header(ahead.data() + length);
        well = (next_length == length && known_chunk_id(id)) || known_header_near(ahead, length);
    } else {
        well = ahead.size() == length; // the input ends with the chunk
    }
    put_back(std::move(ahead));
    return well;
}

std::size_t decoder_qvsmarker::first_even_chunks_inside(const std::string& bytes, std::size_t within)
{
    constexpr int in_a_row = 4;
    for (std::size_t i = 0; i < within && i + chunk_header_size <= bytes.size(); ++i) {
        // Chunks of a few words would be the period of a run of packets.
        const std::uint16_t length = read_chunk_header(bytes.data() + i).length;
        if (length < 64 || length >= within) continue;
        std::size_t at = i;
        int row = 0;
        while (row < in_a_row && at + chunk_header_size <= bytes.size() &&
               read_chunk_header(bytes.data() + at).length == length &&
               read_chunk_header(bytes.data() + at).chunk_id < max_jobs) {
            at += chunk_header_size + length;
            ++row;
        }
        if (row == in_a_row) return i;
    }
    return std::string::npos;
}

bool decoder_qvsmarker::known_header_near(std::string& ahead, std::size_t end)
{
    // A header is known by its id and a length that is no longer than the chunk's;
    // data holds such bytes now and then, so the header after it must be one too.
    const auto known_at = [&](std::size_t at, std::size_t longest) {
        if (!read_ahead(ahead, at + chunk_header_size)) return false;
        const auto [length, id] = read_chunk_header(ahead.data() + at);
        return length != 0 && length <= longest && known_chunk_id(id);
    };
    constexpr std::size_t reach = 8;
    for (std::size_t d = 1; d <= reach && d <= end; ++d) {
        for (const std::size_t at : {end - d, end + d}) {
            if (known_at(at, end) &&
                known_at(at + chunk_header_size + read_chunk_header(ahead.data() + at).length, end))
                return true;
        }
    }
    return false;
}

bool decoder_qvsmarker::chunks_follow(std::uint16_t chunk_id)
{
    std::string ahead;
    bool follow = true;
    std::size_t next = 0;
    for (int link = 0; follow && link < 2; ++link) {
        follow = read_ahead(ahead, next + chunk_header_size);
        if (!follow) break;
        const auto [length, id] = read_chunk_header(ahead.data() + next);
        follow =
            (id == chunk_id || known_chunk_id(id)) && (longest_sound_chunk_ == 0 || length <= longest_sound_chunk_);
        next += chunk_header_size + length;
    }
    put_back(std::move(ahead));
    return follow;
}

std::size_t decoder_qvsmarker::carry_unfinished_word(std::size_t capacity)
{
    if (current_ == substreams_.end()) return 0;
    qvs_substream& s = current_->second;
    if (s.byte_count == 0 || s.byte_count >= 4 || s.preamble_expected) return 0;
    const std::size_t n = s.byte_count;
    if (input_.size() < n + capacity) input_.resize(n + capacity);
    std::memcpy(input_.data(), &s.word, n);
    s.byte_count = 0;
    s.word = 0;
    position_ -= n;
    return n;
}

void decoder_qvsmarker::read_chunk_data()
{
    const std::size_t n = std::min<std::size_t>(chunk_remaining_, input_capacity);
    const std::size_t carried = carry_unfinished_word(n);
    // A look further may have met the end already: a connection is not read past it.
    const std::size_t received =
        single_layout_
            ? (connection_->eof ? 0 : connection_->readsome(input_.data() + carried, static_cast<std::uint32_t>(n)))
            : read_stream_some(input_.data() + carried, n);
    cursor_ = 0;
    filled_ = carried + received;
    raw_mark_ = 0;
    chunk_remaining_ = static_cast<std::uint16_t>(chunk_remaining_ - received);
    if (!single_layout_) remember_recent(input_.data() + carried, received);
    if (received != 0) return;
    if (carried != 0) {
        // Nothing came to finish the word: it stays as it was.
        qvs_substream& s = current_->second;
        std::memcpy(&s.word, input_.data(), carried);
        s.byte_count = static_cast<std::uint8_t>(carried);
        position_ += carried;
        filled_ = 0;
    }
    if (single_layout_ || n != 0) input_ended_ = true;
    // The stream is cut inside a chunk: that is reported once, then the input has
    // ended, so that reading on delivers what every job still holds.
    if (!single_layout_ && n != 0) TESSEL_THROW("decoder_qvsmarker::underflow: unexpected end of input");
}

void decoder_qvsmarker::discard_chunk()
{
    while (chunk_remaining_ != 0) {
        const std::size_t n = std::min<std::size_t>(chunk_remaining_, input_.size());
        const std::size_t received = read_stream_some(input_.data(), n);
        remember_recent(input_.data(), received);
        if (received == 0) {
            input_ended_ = true;
            TESSEL_THROW("decoder_qvsmarker::underflow: unexpected end of input");
        }
        position_ += received;
        chunk_remaining_ = static_cast<std::uint16_t>(chunk_remaining_ - received);
    }
}

void decoder_qvsmarker::remember_recent(const char* bytes, std::size_t n)
{
    // The last data chunk whole, its header and a few bytes before it.
    constexpr std::size_t kept = 8 + chunk_header_size + largest_chunk_payload;
    chunk_tail_.append(bytes, n);
    last_header_back_ += n;
    if (chunk_tail_.size() > 2 * kept) chunk_tail_.erase(0, chunk_tail_.size() - kept);
}

std::size_t decoder_qvsmarker::read_stream(char* to, std::size_t n)
{
    std::size_t total = 0;
    while (total < n) {
        const std::size_t k = read_stream_some(to + total, n - total);
        if (k == 0) break;
        total += k;
    }
    return total;
}

std::size_t decoder_qvsmarker::read_stream_some(char* to, std::size_t n)
{
    if (put_back_next_ < put_back_.size()) {
        const std::size_t k = std::min(n, put_back_.size() - put_back_next_);
        std::memcpy(to, put_back_.data() + put_back_next_, k);
        put_back_next_ += k;
        if (put_back_next_ == put_back_.size()) {
            put_back_.clear();
            put_back_next_ = 0;
        }
        taken_ += k;
        return k;
    }
    if (connection_->eof || n == 0) return 0;
    const std::uint32_t k =
        connection_->readsome(to, static_cast<std::uint32_t>(std::min<std::size_t>(n, 0xFFFFFFFFu)));
    taken_ += k;
    return k;
}

bool decoder_qvsmarker::is_chunk_header_at(const std::string& bytes, std::size_t at, bool& need_more)
{
    const auto u16_at = [&](std::size_t i) {
        return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[i]) |
                                          static_cast<unsigned char>(bytes[i + 1]) << 8);
    };
    // The ids and lengths of jobs' first chunks among the headers looked at: a later
    // chunk of such an id is believed at the same length (a stream's chunks mostly
    // have one), not at any.
    std::uint16_t opened[3] = {}, opened_length[3] = {};
    std::size_t opened_count = 0;
    // Chunks longer than any that a known chunk's header followed are not believed.
    // A chunk of an id not known yet is, when its bytes show what it is: the first
    // chunk of a job, which opens with the substream's preamble, or an announcement
    // ("name,description"), when the damage took the announcement before it.
    const auto plausible = [&](std::size_t i) {
        const std::uint16_t length = u16_at(i);
        const std::uint16_t id = u16_at(i + 2);
        if (known_chunk_id(id)) return longest_sound_chunk_ == 0 || length <= longest_sound_chunk_;
        for (std::size_t k = 0; k < opened_count; ++k)
            if (opened[k] == id) return length == opened_length[k];
        const std::size_t payload = i + chunk_header_size;
        if (length >= preamble_size) {
            if (bytes.size() < payload + preamble_size) return need_more = true, false;
            if (std::memcmp(bytes.data() + payload, single_preamble.data(), preamble_size) == 0) {
                if (opened_count < std::size(opened)) {
                    opened[opened_count] = id;
                    opened_length[opened_count++] = length;
                }
                return true;
            }
        }
        if (length > longest_announcement) return false;
        if (bytes.size() < payload + length) return need_more = true, false;
        const std::string_view text(bytes.data() + payload, length);
        return text.find(',') != std::string_view::npos && is_announcement_text(text);
    };
    if (u16_at(at) == 0 || !plausible(at)) return false;
    // The first chunk of a job begins its substream: a header of a job that has had
    // none yet, read where no preamble follows, lies in data.
    if (const auto found = substreams_.find(u16_at(at + 2));
        found != substreams_.end() && found->second.preamble_expected) {
        const std::size_t due = std::min<std::size_t>(u16_at(at), preamble_size - found->second.preamble_count);
        if (bytes.size() < at + chunk_header_size + due) {
            need_more = true;
            return false;
        }
        if (!preamble_goes_on(found->second, std::string_view(bytes).substr(at + chunk_header_size, due))) return false;
    }
    // The chunk's header is believed when the next two are plausible too (the ids of
    // few jobs are small numbers, which data holds often), or the input ends in them.
    std::size_t next = at;
    for (int link = 0; link < 2; ++link) {
        next += chunk_header_size + u16_at(next);
        if (bytes.size() < next + chunk_header_size) {
            need_more = true;
            return false;
        }
        if (u16_at(next) == 0 || !plausible(next)) return false;
    }
    return true;
}

void decoder_qvsmarker::find_next_chunk(std::string bytes, std::uint64_t at, std::size_t refused,
                                        std::size_t previous_header, bool last_header_sound)
{
    // The substream of the chunk before took bytes that were not its own, or lost
    // some: its bytes after the chunk are on their own word grid again, so the packet
    // it was assembling goes and it looks for a start word from its next chunk on.
    // A packet it was assembling is reported with the stretch: its bytes lie where the
    // damage may be.
    std::optional<std::uint64_t> cut_packet_start;
    if (current_ != substreams_.end() && !current_->second.preamble_expected) {
        qvs_substream& s = current_->second;
        if (!s.awaiting_start) cut_packet_start = s.packet_start;
        s.awaiting_start = true;
        s.reexamine = false;
        s.byte_count = 0;
        s.word = 0;
        s.escape_pending = false;
        s.packet_words.clear();
        s.spilled.clear();
    }
    // `refused` is the offset of the header that made no sense: no candidate.
    const std::uint64_t damaged_at = at + refused;
    chunk_tail_.clear();
    // The search keeps at most this much behind it.
    constexpr std::size_t kept = std::size_t{1} << 20;
    std::size_t o = 0;
    bool ended = false;
    const auto read_more = [&] {
        char more[4096];
        const std::size_t k = ended ? 0 : read_stream_some(more, sizeof more);
        ended = k == 0;
        bytes.append(more, k);
        return k != 0;
    };
    // A few bytes lost or inserted put the header a few bytes from where it was read:
    // the places nearest to it are tried first.
    // Reading goes on past where the last search did, so that no stretch is read twice.
    const auto allowed = [&](std::size_t i) { return taken_ - bytes.size() + i > last_search_end_; };
    // A data chunk header read at a byte where none begins may have been believed
    // before this one: the places nearest to the last data chunk's header come next.
    bool near = false;
    for (std::size_t d = 1; d <= (last_header_sound ? 8 : 16) && !near; ++d) {
        const std::size_t center = d <= 8 ? refused : previous_header;
        const std::size_t step = d <= 8 ? d : d - 8;
        for (const std::size_t candidate : {center - step, center + step}) {
            if (candidate > center + 8 || candidate == refused || candidate <= previous_header) continue;
            if (!allowed(candidate)) continue;
            bool need_more = true;
            bool believed = false;
            while (need_more) {
                need_more = false;
                if (candidate + chunk_header_size <= bytes.size())
                    believed = is_chunk_header_at(bytes, candidate, need_more);
                else
                    need_more = true;
                if (need_more && !read_more()) break;
            }
            if (believed) {
                o = candidate;
                near = true;
                break;
            }
        }
    }
    // Then every byte after the header that made no sense, in stream order.
    if (!near) o = refused + 1;
    for (; !near;) {
        bool need_more = false;
        if (o + chunk_header_size > bytes.size()) {
            need_more = true;
        } else if (o != refused && allowed(o) && is_chunk_header_at(bytes, o, need_more)) {
            break;
        }
        if (need_more) {
            if (read_more()) continue;
            // At the end of the input: fewer bytes than a header are left as they are,
            // and a chunk whose headers after it the end cuts is taken as it is, when
            // the end comes after it (a header read in data may claim any length).
            if (o + chunk_header_size > bytes.size()) break;
            if (o != refused && o + chunk_header_size + read_chunk_header(bytes.data() + o).length <= bytes.size())
                break;
        }
        ++o;
        if (o > kept) {
            bytes.erase(0, o);
            at += o;
            refused = std::string::npos;
            o = 0;
        }
    }
    last_header_back_ = bytes.size() - o;
    last_search_end_ = taken_ - (bytes.size() - o);
    taken_ = last_search_end_;
    std::string rest = bytes.substr(o);
    rest.append(put_back_, put_back_next_);
    put_back_ = std::move(rest);
    put_back_next_ = 0;
    position_ = at + o;
    note_passed_over(std::min(damaged_at, at + o), std::max(damaged_at, at + o), "a chunk header that makes no sense",
                     false);
    if (cut_packet_start) note_passed_over(*cut_packet_start, damaged_at, "a chunk header that makes no sense", true);
}

// An announcement names a new chunk id: "name,description".
void decoder_qvsmarker::read_announcement(std::uint16_t chunk_id)
{
    const std::string& before = chunk_tail_;
    const std::size_t header_back = last_header_back_;
    if (input_.size() < chunk_remaining_) input_.resize(chunk_remaining_);
    const std::size_t length = chunk_remaining_;
    const std::size_t received = read_stream(input_.data(), length);
    chunk_remaining_ = 0;
    const std::uint64_t header_at = position_ - chunk_header_size;
    position_ += received;
    if (received < length) {
        input_ended_ = true;
        TESSEL_THROW("decoder_qvsmarker::underflow: unexpected end of input (in the announcement of chunk id " +
                     std::to_string(chunk_id) + ")");
    }

    const std::string_view text(input_.data(), received);
    const char header[chunk_header_size] = {static_cast<char>(length & 0xFF), static_cast<char>(length >> 8),
                                            static_cast<char>(chunk_id & 0xFF), static_cast<char>(chunk_id >> 8)};
    if (!is_announcement_text(text)) {
        // A chunk of a sound length that chunks of its id or of known ones follow is one
        // of a job whose announcement was lost: the job's chunks are skipped from now
        // on, so that the loss is reported once, not at each of them.
        if ((longest_sound_chunk_ == 0 || length <= longest_sound_chunk_) && chunks_follow(chunk_id)) {
            // When every job is wanted, a first chunk of the id that follows, opening
            // with the substream's preamble, is read as an unnamed job's.
            const bool adoptable =
                job_limit_ == 0 && substreams_.find(chunk_id) == substreams_.end() && !unnamed_ids_.contains(chunk_id);
            if (adoptable) {
                unnamed_ids_.insert(chunk_id);
            } else {
                skipped_chunk_ids_.insert(chunk_id);
            }
            remember_recent(header, chunk_header_size);
            remember_recent(text.data(), text.size());
            note_passed_over(header_at, position_, "a chunk of an id that no announcement named", false);
            return;
        }
        // Not a job's name: a chunk header was read at a byte where none begins, or
        // the announcement was damaged (its id may show up again in chunk headers).
        unnamed_ids_.insert(chunk_id);
        std::string seen = before;
        seen.append(header, chunk_header_size);
        seen.append(text);
        const std::uint64_t seen_at = header_at - before.size();
        const std::size_t previous_header = header_back <= before.size() ? before.size() - header_back : 0;
        find_next_chunk(std::move(seen), seen_at, before.size(), previous_header);
        return;
    }
    remember_recent(header, chunk_header_size);
    remember_recent(text.data(), text.size());
    const auto comma = text.find(',');
    const std::string name(comma == std::string_view::npos ? text : text.substr(0, comma));
    const std::string_view description = comma == std::string_view::npos ? text : text.substr(comma + 1);

    auto number = job_numbers_.find(name);
    if (number == job_numbers_.end()) {
        if (job_names_.size() >= max_jobs) {
            skipped_chunk_ids_.insert(chunk_id);
            // When every job is wanted, the loss is reported with the job's first data.
            if (job_limit_ == 0) excess_chunk_ids_.insert(chunk_id);
            return;
        }
        // Job numbers continue after the names numbered so far.
        const auto job = static_cast<std::uint16_t>(job_names_.size());
        number = job_numbers_.emplace(name, job).first;
        job_names_[job] = name;
    }
    chunk_names_[chunk_id] = name;
    const std::uint16_t job = number->second;
    job_descriptions_[job] = std::string(description);
    if (job_limit_ != 0 && job >= job_limit_)
        skipped_chunk_ids_.insert(chunk_id);
    else
        substreams_.insert_or_assign(chunk_id, qvs_substream(job));
}

} // namespace tessel
