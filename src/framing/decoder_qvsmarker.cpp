#include "framing/decoder_qvsmarker.h"

#include "base/tessel_exception.h"
#include "wire/stream_preamble.h"
#include "wire/stream_words.h"
#include "packets/packet_header.h"

#include <string>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

namespace tessel {

namespace {
// The packet words of a substream are reserved once, when it opens its first packet.
constexpr std::size_t reserved_packet_words = 1024;
constexpr std::size_t chunk_header_size = 4;
// The name of the one job of a single-layout stream.
constexpr std::string_view single_job_name = "kxt";
} // namespace

decoder_qvsmarker::decoder_qvsmarker(std::shared_ptr<basic_rconnection> connection, std::uint16_t job_limit,
                                     const std::vector<std::string>& job_names)
    : connection_(std::move(connection)), input_(input_capacity), current_(substreams_.end()), job_limit_(job_limit)
{
    for (std::size_t i = 0; i < job_names.size() && i <= 0xFFFF; ++i) {
        const auto job = static_cast<std::uint16_t>(i);
        job_names_[job] = job_names[i];
        job_numbers_[job_names[i]] = job;
    }
}

std::uint16_t decoder_qvsmarker::get(packet_range& packet)
{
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
    packet = packet_range(start, start + 1 + n);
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
        if (s.preamble != single_preamble) TESSEL_THROW("decoder_qvsmarker::get: bad substream preamble");
        s.preamble_expected = false;
        return;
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
    const std::size_t available = buffered() / 4;
    const std::size_t n = plain_word_count(from, available);
    if (n == 0) return;
    const std::size_t old_size = s.packet_words.size();
    if (old_size + n > max_packet_words) refuse_oversized_packet(s);
    s.packet_words.resize(old_size + n);
    std::memcpy(s.packet_words.data() + old_size, from, 4 * n);
    cursor_ += 4 * n;
    position_ += 4 * n;
}

bool decoder_qvsmarker::take_word(qvs_substream& s, std::uint32_t w, std::uint64_t word_start)
{
    s.byte_count = 0;
    if (s.awaiting_start) {
        if (is_start_word(w)) {
            if (s.packet_words.capacity() == 0) s.packet_words.reserve(reserved_packet_words);
            s.packet_words.clear();
            s.packet_words.push_back(w);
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
        return true;
    } else {
        append_word(s, w);
    }
    return false;
}

void decoder_qvsmarker::append_word(qvs_substream& s, std::uint32_t w)
{
    if (s.packet_words.size() >= max_packet_words) refuse_oversized_packet(s);
    s.packet_words.push_back(w);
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
    cursor_ = filled_ = 0;
    if (!single_layout_) {
        underflow_multiplexed();
        return;
    }
    if (chunk_remaining_ == 0) chunk_remaining_ = static_cast<std::uint16_t>(input_.size());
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
        connection_->read(reinterpret_cast<char*>(header), chunk_header_size);
        if (!*connection_) {
            input_ended_ = true;
            if (connection_->gcount != 0 && !cut_at_end_)
                cut_at_end_ = input_cut{position_, position_ + connection_->gcount, true};
            return;
        }
        const auto length = static_cast<std::uint16_t>(header[0] | header[1] << 8);
        const auto chunk_id = static_cast<std::uint16_t>(header[2] | header[3] << 8);
        position_ += chunk_header_size;
        chunk_remaining_ = length;
        if (length == 0) continue;
        if (skipped_chunk_ids_.contains(chunk_id)) {
            discard_chunk();
            if (excess_chunk_ids_.erase(chunk_id) != 0)
                TESSEL_THROW("decoder_qvsmarker::underflow: more than " + std::to_string(max_jobs) +
                             " jobs: the data of chunk id " + std::to_string(chunk_id) + " is skipped");
            continue;
        }
        if (chunk_names_.contains(chunk_id)) {
            const auto found = substreams_.find(chunk_id);
            if (found == substreams_.end()) {
                // A substream leaves the map only after the input ended; never current again.
                discard_chunk();
                continue;
            }
            current_ = found;
            read_chunk_data();
            return;
        }
        read_announcement(chunk_id);
    }
}

void decoder_qvsmarker::read_chunk_data()
{
    const std::size_t n = std::min<std::size_t>(chunk_remaining_, input_.size());
    const std::uint32_t received = connection_->readsome(input_.data(), static_cast<std::uint32_t>(n));
    cursor_ = 0;
    filled_ = received;
    chunk_remaining_ = static_cast<std::uint16_t>(chunk_remaining_ - received);
    if (received != 0) return;
    if (single_layout_ || n != 0) input_ended_ = true;
    // The stream is cut inside a chunk: that is reported once, then the input has
    // ended, so that reading on delivers what every job still holds.
    if (!single_layout_ && n != 0) TESSEL_THROW("decoder_qvsmarker::underflow: unexpected end of input");
}

void decoder_qvsmarker::discard_chunk()
{
    while (chunk_remaining_ != 0) {
        const std::size_t n = std::min<std::size_t>(chunk_remaining_, input_.size());
        const std::uint32_t received = connection_->readsome(input_.data(), static_cast<std::uint32_t>(n));
        if (received == 0) {
            input_ended_ = true;
            TESSEL_THROW("decoder_qvsmarker::underflow: unexpected end of input");
        }
        position_ += received;
        chunk_remaining_ = static_cast<std::uint16_t>(chunk_remaining_ - received);
    }
}

// An announcement names a new chunk id: "name,description".
void decoder_qvsmarker::read_announcement(std::uint16_t chunk_id)
{
    if (input_.size() < chunk_remaining_) input_.resize(chunk_remaining_);
    connection_->read(input_.data(), chunk_remaining_);
    chunk_remaining_ = 0;
    const std::uint32_t received = connection_->gcount;
    position_ += received;

    const std::string_view text(input_.data(), received);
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
