#include "interface/damage_watch.h"

#include <algorithm>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/tessel_exception.h"
#include "interface/stream_position_error.h"
#include "packets/off_grid_start.h"
#include "packets/packet_header.h"
#include "wire/stream_words.h"

namespace tessel {

std::uint16_t damage_watch::fetch(decoder_qvsmarker& decoder, packet_range& packet)
{
    for (;;) {
        std::uint16_t job = 0;
        try {
            job = decoder.get(packet);
        } catch (...) {
            // The decoder's own failure reports the stretch that it ends. The packet of
            // the last round (one dropped) lay in words that the failed get may have
            // moved while they grew: none is left in hand.
            in_stretch_ = false;
            packet = packet_range();
            throw;
        }
        last_job_ = job;
        if (const auto passed = decoder.take_passed_over()) {
            damaged_all_ = damaged_all_ || passed.framing;
            note(job, passed.from, passed.to, passed.first_sign, false);
            dropped_ += passed.packets;
        }
        // The last packets at the end of the input are what the end left of them.
        if (decoder.end_reported() || decoder.cut_by_end_of_input() || packet.empty()) {
            end_stretch(decoder.position());
            return job;
        }
        packet_fit_check& check = check_of(job);
        int certainty = 0;
        const packet_fit fit = check.check(packet.begin(), packet.end(), &certainty);
        const std::uint64_t at = decoder.last_packet_start();
        // The packets of a short id whose handler failed on two in a row: dropped.
        if (fit == packet_fit::fits && check.drops(packet.begin()[0] & 0xFF)) continue;
        const bool length_wrong = fit == packet_fit::wrong_length || fit == packet_fit::short_sequence;
        // Packets of short ids known to be defined wrong are not looked into for a start
        // word off their grid either: their data holds one now and then, and each would
        // be a report of its own.
        if (length_wrong && check.short_ids_defined_wrong() && check.defined_wrong(packet.begin()[0] & 0xFF)) continue;
        std::string& gathered = gathered_;
        // A look into the bytes after the packet that goes past those in the input waits
        // for more of them, so that it sees the same however the stream was read. A
        // read that fails leaves no packet in hand, as a failed get does.
        const auto reading_further = [&](auto&& read) {
            try {
                return read();
            } catch (...) {
                packet = packet_range();
                throw;
            }
        };
        const auto look = [&](auto&& start_in) {
            for (bool can_read = true;;) {
                const auto bytes = decoder.last_packet_bytes(gathered);
                // The look past the packet is bounded: at the bound, the bytes decide.
                const bool more_may_follow =
                    can_read && bytes.known_bytes < bytes.packet_bytes + decoder_qvsmarker::packet_lookahead_bytes;
                const bool input_ends = !can_read && decoder.input_exhausted();
                const std::size_t k = start_in(bytes, more_may_follow, input_ends);
                if (k != more_bytes_needed) return k;
                can_read = reading_further([&] { return decoder.read_further(packet); });
            }
        };
        if (fit == packet_fit::fits) {
            if (certainty == 1 && grid_goes_on_after_fetched(decoder, check)) {
                end_stretch(at);
                return job;
            }
            const std::size_t k =
                look([&](const decoder_qvsmarker::packet_bytes_view& bytes, bool more_may_follow, bool input_ends) {
                    return believed_start_in(check, packet.begin(), packet.end(), bytes.bytes, bytes.packet_bytes,
                                             bytes.known_bytes, at, more_may_follow, input_ends);
                });
            if (k == std::string::npos) {
                end_stretch(at);
                return job;
            }
            note(job, at, at, "a packet that holds the start of a packet off its word grid", true);
            decoder.resume_inside_last_packet_at(k);
            continue;
        }
        {
            followed_packets none_followed;
            const std::size_t k =
                look([&](const decoder_qvsmarker::packet_bytes_view& bytes, bool more_may_follow, bool input_ends) {
                    return bytes.bytes == nullptr
                               ? std::string::npos
                               : believed_start_off_grid(bytes.bytes, bytes.packet_bytes, bytes.known_bytes, check, at,
                                                         none_followed, more_may_follow, input_ends);
                });
            if (k != std::string::npos) {
                note(job, at, at, fit_text(fit), true);
                decoder.resume_inside_last_packet_at(k);
                continue;
            }
        }
        // A packet off the grid seems to end wherever a start-like word happens to
        // lie: the stretch ends where a sound packet begins. A packet of no known type
        // or short id is no sign of damage by itself (a stream without its header, a
        // header that defined short ids wrong): the start-like words that its data
        // holds now and then are not taken for packets off the grid but in a stretch.
        const bool unknown = fit == packet_fit::unknown_type || fit == packet_fit::undefined_short_id;
        if ((!unknown || in_stretch_) && reading_further([&] { return decoder.resume_inside_last_packet(packet); })) {
            note(job, at, at, fit_text(fit), true);
            continue;
        }
        // A header packet of short ids that no catalogue holds is dropped, so that
        // the packets after it are judged and read by the short ids that were.
        if (fit == packet_fit::unknown_short_ids) {
            note(job, at, at, fit_text(fit), true);
            continue;
        }
        // A damaged header packet that still fits defines short ids wrong, and every
        // packet of them would fail a read of its own, to the next header packet: the
        // first is judged as it is, the others are dropped as they come.
        if (length_wrong && check.defined_wrong(packet.begin()[0] & 0xFF)) continue;
        // On its word grid, a packet of no known type or short id is read as before
        // (as "unknown"): a type newer than the catalogue, or a stream without its
        // header. A sequence too short for its type fails its handler, which says so.
        // Only a packet that its type knows ends a damaged stretch: after a header
        // packet lost or read off its grid, no packet may fit to the end, and the start
        // words that their data holds now and then would each end a stretch of its own.
        if (fit != packet_fit::wrong_length) {
            if (fit != packet_fit::unknown_type && fit != packet_fit::undefined_short_id) end_stretch(at);
            return job;
        }
        // A length its type cannot have: read as far as its type goes, and reported
        // with the stretch it begins.
        note(job, at, at, fit_text(fit), false);
        return job;
    }
}

std::size_t damage_watch::believed_start_in(const packet_fit_check& check, const word* begin, const word* end,
                                            const char* bytes, std::size_t packet_bytes, std::size_t known_bytes,
                                            std::uint64_t at, bool more_may_follow, bool input_ends) noexcept
{
    // Only a packet whose length does not pin it down can hide packets off its grid
    // and still fit; a header packet has already defined the short ids.
    if (bytes == nullptr || check.certainty(begin, end) != 1) return std::string::npos;
    const packet_header h = decode_header(const_cast<word*>(begin), const_cast<word*>(end), check.short_ids());
    if (type_index_of(h.id, h.version) == type::header) return std::string::npos;
    if (followed_job_ != last_job_) followed_.clear();
    followed_job_ = last_job_;
    return believed_start_off_grid(bytes, packet_bytes, known_bytes, check, at, followed_, more_may_follow, input_ends);
}

bool damage_watch::fits_in_place(word* begin, word* end, word* words_end, std::size_t input_bytes,
                                 std::uint64_t at) noexcept
{
    // The packet that ends a damaged stretch is fetched, so that the stretch ends
    // where it does however the bytes came.
    if (in_stretch_) return false;
    packet_fit_check& check = check_of(last_job_);
    if (check.watches_handlers()) return false;
    int certainty = 0;
    if (check.check(begin, end, &certainty) != packet_fit::fits) return false;
    const auto* bytes = reinterpret_cast<const char*>(begin);
    // As the decoder gives a packet's bytes: through the start word that ends it. One
    // that only more bytes than the input holds could settle is left to the fetch,
    // which waits for them.
    const std::size_t packet_bytes = 4 * static_cast<std::size_t>(end - begin) + 4;
    const std::size_t bound = packet_bytes + decoder_qvsmarker::packet_lookahead_bytes;
    const std::size_t known_bytes = std::min(input_bytes, bound);
    // Only a packet whose length does not pin it down is looked into (believed_start_in);
    // in the common case the packets in place after it settle that its grid goes on.
    if (certainty != 1 || grid_goes_on_in_place(check, end, words_end, at + 4 * static_cast<std::uint64_t>(end - begin),
                                                at + known_bytes))
        return true;
    return believed_start_in(check, begin, end, bytes, packet_bytes, known_bytes, at, known_bytes < bound, false) ==
           std::string::npos;
}

namespace {

// The plain words at the start of [w, w + n): plain_word_count, with the word that
// ends them found in each block of 16 at once where SSE2 is at hand.
std::size_t plain_words(const word* w, std::size_t n) noexcept
{
#if defined(__SSE2__)
    std::size_t k = 0;
    const __m128i ones = _mm_set1_epi32(-1);
    // As a signed number a marker word is -256 to -1: its upper 24 bits are all ones.
    const auto markers = [&](std::size_t i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i));
        return _mm_cmpeq_epi32(_mm_srai_epi32(v, 8), ones);
    };
    for (; k + 16 <= n; k += 16) {
        const __m128i low = _mm_packs_epi32(markers(k), markers(k + 4));
        const __m128i high = _mm_packs_epi32(markers(k + 8), markers(k + 12));
        const auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
        if (found != 0) return k + static_cast<std::size_t>(std::countr_zero(found));
    }
    for (; k < n && !is_marker_word(w[k]); ++k) {}
    return k;
#else
    return plain_word_count(reinterpret_cast<const char*>(w), n);
#endif
}

// The start word that ends the packet beginning at `start`, when it lies in
// [start, end) within longest_followed_words, with its length (n) and second word as
// the decoder gives them, escapes resolved; null otherwise.
const word* followed_end(const word* start, const word* end, std::size_t& n, word& second) noexcept
{
    n = 1;
    second = 0;
    for (const word* w = start + 1; w < end;) {
        const std::size_t plain = plain_words(w, static_cast<std::size_t>(end - w));
        if (plain != 0) {
            if (n == 1) second = *w;
            n += plain;
            w += plain;
            if (w == end) break;
        }
        if (n > longest_followed_words) return nullptr;
        if (is_start_word(*w)) return w;
        // The escape word and the complemented word after it are one word of data.
        if (w + 1 == end) break;
        if (n == 1) second = ~w[1];
        ++n;
        w += 2;
    }
    return nullptr;
}

} // namespace

bool damage_watch::grid_goes_on_after_fetched(decoder_qvsmarker& decoder, const packet_fit_check& check) noexcept
{
    // The packets after it in the input, from the held start word, which ends at the
    // decoder's position; the look at its bytes takes in up to packet_lookahead_bytes
    // after that word.
    const packet_range words = decoder.in_place_words();
    if (words.empty()) return false;
    const std::uint64_t after_at = decoder.position() - 4;
    const std::size_t after = decoder.input_bytes_from(words.begin()) - 4;
    return grid_goes_on_in_place(check, words.begin(), words.end(), after_at,
                                 decoder.position() + std::min(after, decoder_qvsmarker::packet_lookahead_bytes));
}

bool damage_watch::grid_goes_on_in_place(const packet_fit_check& check, const word* after, const word* words_end,
                                         std::uint64_t after_at, std::uint64_t known_to) noexcept
{
    if (in_place_job_ != last_job_) in_place_count_ = 0;
    in_place_job_ = last_job_;
    // Packets are checked in stream order: those followed after the last one checked
    // begin with this one or the ones after it.
    while (in_place_count_ != 0 && in_place_[in_place_first_].at != after_at) {
        in_place_first_ = (in_place_first_ + 1) % followed_in_place;
        --in_place_count_;
    }
    // Followed where the words lay before: the packets are followed again.
    if (in_place_count_ != 0 && in_place_[in_place_first_].start != after) in_place_count_ = 0;
    const word* q = after;
    std::uint64_t q_at = after_at;
    for (std::size_t k = 0; k < followed_in_place; ++k) {
        in_place_packet& p = in_place_[(in_place_first_ + k) % followed_in_place];
        if (k == in_place_count_) {
            std::size_t n = 0;
            word second = 0;
            const word* next = followed_end(q, words_end, n, second);
            if (next == nullptr) return false;
            const auto words = static_cast<std::size_t>(next - q);
            p = {q_at, q, words, words != n, n <= longest_followed_words && check.certainty_of(q[0], second, n) != 0};
            ++in_place_count_;
        }
        q += p.words;
        q_at += 4 * static_cast<std::uint64_t>(p.words);
        // The start word that ends it lies inside the known bytes.
        if (!p.fits || q_at + 4 > known_to) return false;
    }
    return true;
}

void damage_watch::handler_failed(std::uint16_t job, const packet_range& packet)
{
    if (packet.empty()) return;
    packet_fit_check& check = check_of(job);
    check.handler_failed(packet.begin()[0] & 0xFF);
    watching_handlers_ = watching_handlers_ || check.watches_handlers();
}

void damage_watch::note_handled(std::uint16_t job, const packet_range& packet)
{
    if (packet.empty()) return;
    check_of(job).handled(packet.begin()[0] & 0xFF);
    watching_handlers_ = false;
    for (const auto& [j, check] : checks_) watching_handlers_ = watching_handlers_ || check.watches_handlers();
}

void damage_watch::watch_lengths_of(decoder_qvsmarker& decoder)
{
    decoder.check_lengths_with(
        [](void* context, std::uint16_t job, const word* begin, std::size_t words) -> const char* {
            const auto* watch = static_cast<damage_watch*>(context);
            const auto& checks = watch->checks_;
            const auto it = checks.find(watch->one_table_ ? 0 : job);
            if (it == checks.end() || it->second.may_grow_to(begin, words)) return nullptr;
            return fit_text((begin[0] & 0xFF) == void_header_kind ? packet_fit::long_void : packet_fit::wrong_length);
        },
        this);
}

void damage_watch::note(std::uint16_t job, std::uint64_t from, std::uint64_t to, const char* what, bool dropped)
{
    in_place_count_ = 0;
    damaged_jobs_[job] = true;
    if (!in_stretch_) {
        in_stretch_ = true;
        stretch_from_ = from;
        stretch_to_ = to;
        dropped_ = 0;
        first_sign_ = what;
    }
    stretch_from_ = std::min(stretch_from_, from);
    stretch_to_ = std::max(stretch_to_, to);
    if (dropped) ++dropped_;
}

void damage_watch::end_stretch(std::uint64_t at)
{
    if (!in_stretch_) return;
    in_stretch_ = false;
    const std::uint64_t to = std::max(stretch_to_, at);
    report_ = "damaged stream: bytes " + std::to_string(stretch_from_) + " to " + std::to_string(to) +
              " passed over, " + std::to_string(dropped_) + (dropped_ == 1 ? " packet" : " packets") +
              " dropped (first sign: " + first_sign_ + ")";
    report_at_ = stretch_from_;
    report_pending_ = true;
}

void damage_watch::report_if_any()
{
    if (!report_pending_) return;
    report_pending_ = false;
    throw positioned_error(report_, source_file_name(__FILE__), __LINE__, report_at_);
}

} // namespace tessel
