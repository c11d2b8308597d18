#pragma once
// What the point stream and the job stream share: the connection, the decoder and
// the packet in hand, the damage watch, a trafo per consumer of points (one for the
// point stream, one a job for the job stream), and the read of one consumer's points:
// through its queue, or straight into the caller's arrays with the packets in place
// and the runs of plain shots taken in one pass. The streams add what tells them
// apart: the side outputs, how the job of a batch is chosen, and what a read gives
// once the input has ended.

#include "connection/basic_connection.h"
#include "framing/decoder_qvsmarker.h"
#include "interface/damage_watch.h"
#include "interface/deferred_failure.h"
#include "interface/points_trafo.h"
#include "packets/basic_buffer.h"
#include "packets/plain_shot_run.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessel {

class read_engine {
public:
    read_engine(const read_engine&) = delete;
    read_engine& operator=(const read_engine&) = delete;

    void cancel();

protected:
    // job_limit and job_names as the decoder takes them; with one_consumer every job's
    // packets go to consumer 0 and are judged by one table of short ids.
    read_engine(const std::string& uri, std::uint16_t job_limit, std::vector<std::string> job_names, bool sync_to_pps,
                bool none_as_bit4, bool one_consumer);
    virtual ~read_engine();

    // The points of consumer *consumer into the arrays from index n on, up to want,
    // until a packet that made points has ended a frame (reported in *end_of_frame)
    // or the input ends. With follow_jobs the read ends where the stream goes on to
    // another consumer, and follows it before the first point; in_order_of_single_reads
    // as for qvsstream::keep_order_of_single_reads. n counts the points as they go out.
    void read_points(std::uint32_t& n, std::uint32_t want, float* xyz, point_attributes* attributes,
                     std::uint64_t* timestamps, std::int32_t* end_of_frame, std::uint16_t* consumer, bool follow_jobs,
                     bool in_order_of_single_reads);
    std::uint32_t copy_points(stream_trafo& trafo, std::uint32_t n, std::uint32_t want, float* xyz,
                              point_attributes* attributes, std::uint64_t* timestamps);
    // Takes the next packet into the hand; the consumers that damage passed over on
    // the way hear of it first. With report, that damage fails the call.
    void fetch(bool report = true);
    stream_trafo& trafo(std::uint16_t consumer) { return *trafos_[consumer]; }
    std::size_t consumers() const { return trafos_.size(); }

    // The side outputs of the point stream see every packet, before and after the
    // trafo; while there are any, no packet is taken in place.
    virtual bool has_side_outputs() const { return false; }
    virtual void before_trafo(const packet_range&, bool) {}
    virtual void after_trafo(const packet_range&, bool) {}
    virtual void on_damage_to_side_outputs() {}

    std::shared_ptr<basic_rconnection> connection_;
    std::shared_ptr<decoder_qvsmarker> decoder_;
    packet_range current_;
    std::uint16_t current_consumer_ = 0;
    std::atomic<bool> cancel_requested_ = false;
    deferred_failure failure_;
    damage_watch damage_;
    bool cut_reported_ = false;
    // Where the last failed read stood.
    std::optional<std::uint64_t> failed_at_;

private:
    void ensure_trafo(std::uint16_t consumer);
    void read_into_arrays(std::uint32_t& n, std::uint32_t want, float* xyz, point_attributes* attributes,
                          std::uint64_t* timestamps, std::uint16_t* consumer, bool follow_jobs,
                          bool in_order_of_single_reads);
    // Hands the packet in hand to its consumer (and the side outputs) and fetches the next one.
    void dispatch_and_fetch();
    // The same for a read into open arrays; `before` follows the points written before
    // the last packet handled, as the read's test of it needs. The packets that lie
    // whole in the input after the one in hand are handled first, with the test after
    // each, without a fetch for each: the last one handled is the packet in hand's
    // predecessor, as if they had been fetched one by one.
    void dispatch_and_fetch_into_arrays(std::uint32_t& before, std::uint32_t want);
    void handle_in_place_packets(std::uint32_t& before, std::uint32_t want);
    // Takes the run of plain shot and echo packets from `begin` on, or as many of its
    // shots as make fewer points than the room left in the arrays, when they are
    // more than one; returns the start word after them, or null when it took nothing.
    word* take_plain_shot_run(word* begin, word* end);
    // The read into arrays ends after a packet that made points when the arrays are
    // full or a frame has ended.
    bool read_into_arrays_ends(std::uint32_t before, std::uint32_t want) const;
    void dispatch(const packet_range& packet, bool cut_by_end_of_input);
    // Announces the shots of the packet in hand and of the input after it to its
    // consumer, once it has used up those it was told of.
    void look_ahead_for_shots();
    stream_trafo& in_hand() { return *trafos_[current_consumer_]; }

    bool sync_to_pps_;
    bool none_as_bit4_;
    bool one_consumer_;
    std::vector<std::unique_ptr<stream_trafo>> trafos_;
    // Stream position up to which the input has been looked at for shots.
    std::uint64_t looked_ahead_to_ = 0;
    plain_shot_run run_;
};

} // namespace tessel
