#pragma once
// Packets as a stream's reads take them, with damage passed over and reported. A
// packet that cannot be what its header says (no known type, a short id that no
// header defined, a length that its type cannot have) is the first sign of bytes
// lost or inserted: when a start word begins inside it off its word grid, reading
// goes on there and the packet is dropped. A stretch of such packets, and what the
// decoder passed over by itself, is reported once, by one failed read, when the
// next sound packet has come (or the input has ended); that packet is read on.

#include "framing/decoder_qvsmarker.h"
#include "packets/off_grid_start.h"
#include "packets/packet_fit.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tessel {

class damage_watch {
public:
    // The decoder's next packet that is read on; returns its job. Damage on the way
    // is noted, and damaged_job() names the jobs it touched.
    std::uint16_t fetch(decoder_qvsmarker& decoder, packet_range& packet);
    // Lets the decoder ask of a packet it is assembling whether it can be that long.
    void watch_lengths_of(decoder_qvsmarker& decoder);
    // The packets of every job reach the same consumers, which know one table of short
    // ids: the packets are judged by that table too, whichever job's header packet
    // defined it last.
    void judge_jobs_as_one() { one_table_ = true; }

    // What check of the packets handled in place, without a fetch, in stream order
    // after the packet fetched last: false for one that is not read on in place (the
    // fetch that takes it then judges it).
    // at: the packet's stream position; words_end: the end of the words in place, in
    // which the packets after it are followed on their grid as words, each once.
    bool fits_in_place(word* begin, word* end, word* words_end, std::size_t known_bytes, std::uint64_t at) noexcept;
    // decoder_qvsmarker::in_place_packet_end for the packet at stream position `at`,
    // taken from the packets followed on their grid where it is one of them.
    word* in_place_end(word* start, word* words_end, std::uint64_t at) noexcept
    {
        if (in_place_count_ != 0) {
            const in_place_packet& p = in_place_[in_place_first_];
            if (p.at == at && p.start == start && start + p.words < words_end)
                return p.escaped ? nullptr : start + p.words;
        }
        return decoder_qvsmarker::in_place_packet_end(start, words_end);
    }
    // Whether the packets in place may go in runs that the check does not see one by
    // one: not while it keeps something of earlier packets that the run's would change.
    bool takes_runs() { return !check_of(last_job_).sees_every_packet(); }
    // A damaged stretch has begun and not ended: the packets in place are left to fetches.
    bool in_stretch() const { return in_stretch_; }
    // What a job's consumer made of a packet: a short id whose packets fail their
    // handler twice in a row was defined wrong by a damaged header packet, and its
    // packets are dropped to the next one; while any short id's last packet failed,
    // every packet is fetched and handled on its own (watching_handlers).
    void handler_failed(std::uint16_t job, const packet_range& packet);
    void handled(std::uint16_t job, const packet_range& packet)
    {
        if (watching_handlers_) note_handled(job, packet);
    }
    bool watching_handlers() const { return watching_handlers_; }

    // Calls f(job) once for each job whose stream a fetch has passed over damage of
    // since the last call (every job for damage to the framing of all): its consumer
    // must not carry what it was building across it. all_jobs names them for that.
    template <class Visit>
    void take_damage(Visit f, std::uint16_t all_jobs)
    {
        if (damaged_all_) {
            for (std::uint16_t j = 0; j < all_jobs; ++j) f(j);
        } else {
            for (const auto& [job, damaged] : damaged_jobs_)
                if (damaged) f(job);
        }
        damaged_all_ = false;
        damaged_jobs_.clear();
    }
    bool any_damage() const { return damaged_all_ || !damaged_jobs_.empty(); }
    // Throws the report of a damaged stretch that has ended, once.
    void report_if_any();

private:
    // The offset in the packet of a start word off its grid that packets which fit
    // follow, for a packet whose length says little of it; npos otherwise.
    std::size_t believed_start_in(const packet_fit_check& check, const word* begin, const word* end, const char* bytes,
                                  std::size_t packet_bytes, std::size_t known_bytes, std::uint64_t at,
                                  bool more_may_follow, bool input_ends) noexcept;
    // Whether the four packets after a packet, from `after` (stream position after_at,
    // in words in place up to words_end) fit on its grid, each ended by a start word
    // before stream position `known_to`: then the grid goes on after the packet, as the
    // look at its bytes would find. False where that look must decide.
    bool grid_goes_on_in_place(const packet_fit_check& check, const word* after, const word* words_end,
                               std::uint64_t after_at, std::uint64_t known_to) noexcept;
    // The same for the loose packet that a fetch has just taken, from the words in place after it.
    bool grid_goes_on_after_fetched(decoder_qvsmarker& decoder, const packet_fit_check& check) noexcept;
    // The packets followed last on their grid as words in place, in stream order: a
    // packet is followed once while its words stay where they are.
    struct in_place_packet {
        std::uint64_t at;
        const word* start;
        // Words to the start word that ends it, and whether they hold an escape.
        std::size_t words;
        bool escaped;
        bool fits;
    };
    static constexpr std::size_t followed_in_place = 4;
    in_place_packet in_place_[followed_in_place] = {};
    std::size_t in_place_first_ = 0;
    std::size_t in_place_count_ = 0;
    std::uint16_t in_place_job_ = 0;
    // The packets followed on their grid, of this job's stream.
    std::uint16_t followed_job_ = 0;
    followed_packets followed_;
    void note(std::uint16_t job, std::uint64_t from, std::uint64_t to, const char* what, bool dropped);
    void end_stretch(std::uint64_t at);

    void note_handled(std::uint16_t job, const packet_range& packet);
    packet_fit_check& check_of(std::uint16_t job) { return checks_[one_table_ ? 0 : job]; }

    std::map<std::uint16_t, packet_fit_check> checks_;
    bool one_table_ = false;
    bool watching_handlers_ = false;
    std::map<std::uint16_t, bool> damaged_jobs_;
    bool damaged_all_ = false;
    std::uint16_t last_job_ = 0;
    bool in_stretch_ = false;
    std::uint64_t stretch_from_ = 0;
    std::uint64_t stretch_to_ = 0;
    std::uint64_t dropped_ = 0;
    std::string first_sign_;
    bool report_pending_ = false;
    std::uint64_t report_at_ = 0;
    std::string report_;
    std::string gathered_;
};

} // namespace tessel
