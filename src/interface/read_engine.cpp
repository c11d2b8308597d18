#include "interface/read_engine.h"

#include "connection/create_rconnection.h"
#include "interface/packet_in_hand.h"
#include "interface/plain_shot_gathering.h"
#include "interface/shot_lookahead.h"
#include "interface/stream_position_error.h"
#include "interface/stop_request.h"
#include "packets/packet_walk.h"

#include <stdexcept>

namespace tessel {

read_engine::read_engine(const std::string& uri, std::uint16_t job_limit, std::vector<std::string> job_names,
                         bool sync_to_pps, bool none_as_bit4, bool one_consumer)
    : sync_to_pps_(sync_to_pps), none_as_bit4_(none_as_bit4), one_consumer_(one_consumer)
{
    connection_ = std::shared_ptr<basic_rconnection>(create_rconnection(uri, std::string()));
    connection_->open();
    decoder_ = std::make_shared<decoder_qvsmarker>(connection_, job_limit, std::move(job_names));
    damage_.watch_lengths_of(*decoder_);
    if (one_consumer_) {
        damage_.judge_jobs_as_one();
        ensure_trafo(0);
    }
    // Damage that the decoder passes over fails the first read instead, as it would
    // any later one, and reading goes on after it: it may have cost no more than a
    // job's first chunk. Any other failure (no stream, a cut, the connection) fails
    // the open.
    try {
        if (one_consumer_)
            damage_.fetch(*decoder_, current_);
        else
            fetch(false);
    } catch (...) {
        const std::exception_ptr failure = current_failure_after(decoder_->position());
        if (!decoder_->reads_on_after_failure()) std::rethrow_exception(failure);
        if (one_consumer_)
            failed_at_ = decoder_->position();
        else
            ensure_trafo(current_consumer_); // reads go on with no packet in hand
        failure_.defer(failure);
    }
    if (one_consumer_) {
        // No consumer has seen a packet yet: what damage came before the first is no
        // seam of theirs (left to a later fetch, it would end a shot in the middle).
        damage_.take_damage([](std::uint16_t) {}, 0);
        // The jobs of a multiplexed stream share the trafo: a line end of one finds the
        // others' shots and echoes waiting.
        if (decoder_->single_layout()) trafos_[0]->check_line_ends();
    }
}

read_engine::~read_engine()
{
    trafos_.clear();
    decoder_.reset();
    connection_.reset();
}

void read_engine::cancel() { request_stop(*connection_, cancel_requested_); }

void read_engine::ensure_trafo(std::uint16_t consumer)
{
    if (consumer >= decoder_qvsmarker::max_jobs)
        throw std::runtime_error("qvsstream: the stream holds more than " +
                                 std::to_string(decoder_qvsmarker::max_jobs) + " jobs");
    while (trafos_.size() <= consumer) {
        trafos_.push_back(std::make_unique<stream_trafo>(sync_to_pps_, none_as_bit4_));
        // A job's own trafo sees only its packets: a line end shows packed packets lost.
        if (!one_consumer_) trafos_.back()->check_line_ends();
    }
}

// A packet of a job beyond the limit is dropped: the consumer in hand always has its trafo.
void read_engine::fetch(bool report)
{
    packet_range next;
    const std::uint16_t job = damage_.fetch(*decoder_, next);
    const std::uint16_t consumer = one_consumer_ ? 0 : job;
    ensure_trafo(consumer);
    current_ = next;
    current_consumer_ = consumer;
    if (one_consumer_) {
        if (damage_.any_damage()) {
            // Every job's packets reach the same consumers.
            damage_.take_damage([](std::uint16_t) {}, 0);
            on_damage_to_side_outputs();
            trafos_[0]->on_stream_damage();
        }
    } else {
        damage_.take_damage(
            [&](std::uint16_t damaged) {
                if (damaged < trafos_.size()) trafos_[damaged]->on_stream_damage();
            },
            static_cast<std::uint16_t>(trafos_.size()));
    }
    if (report) damage_.report_if_any();
}

void read_engine::dispatch(const packet_range& packet, bool cut)
{
    before_trafo(packet, cut);
    try {
        basic_packets::walk(in_hand(), packet.begin(), packet.end(), cut);
    } catch (...) {
        damage_.handler_failed(current_consumer_, packet);
        throw;
    }
    damage_.handled(current_consumer_, packet);
    after_trafo(packet, cut);
}

void read_engine::dispatch_and_fetch()
{
    look_ahead_for_shots();
    // The decoder's flag describes the packet in hand, the last it delivered.
    dispatch(take_packet(current_), decoder_->cut_by_end_of_input());
    fetch();
}

void read_engine::dispatch_and_fetch_into_arrays(std::uint32_t& before, std::uint32_t want)
{
    look_ahead_for_shots();
    dispatch(take_packet(current_), decoder_->cut_by_end_of_input());
    // Other consumers see each packet as it is fetched.
    if (!has_side_outputs() && !read_into_arrays_ends(before, want)) handle_in_place_packets(before, want);
    fetch();
}

void read_engine::handle_in_place_packets(std::uint32_t& before, std::uint32_t want)
{
    if (damage_.in_stretch() || damage_.watching_handlers()) return;
    const packet_range words = decoder_->in_place_words();
    if (words.empty()) return;
    // The words in place are those of the chunk of the packet in hand: its consumer's.
    stream_trafo& trafo = in_hand();
    word* p = words.begin();
    // Stream positions of the words: the held start word ends at the decoder's position.
    const std::uint64_t words_at = decoder_->position() - 4;
    const auto position_of = [&](const word* w) {
        return words_at + 4 * static_cast<std::uint64_t>(w - words.begin());
    };
    word* last = nullptr;
    bool after_run = false;
    packet_range handling;
    try {
        while (word* next = damage_.in_place_end(p, words.end(), position_of(p))) {
            if (word* rest = take_plain_shot_run(p, words.end())) {
                last = rest - plain_shot_run::packet_words;
                p = rest;
                after_run = true;
                continue;
            }
            // The packet after a run is mostly the last before the next run, which
            // computes its own beams: a look ahead from there would compute them twice.
            // Packed shots are announced from their queue: a packed stream's words hold
            // no shot packets to look ahead at.
            if (!after_run && trafo.kind() == compressed_packets::shot_kind::none && !trafo.expects_shots() &&
                position_of(p) >= looked_ahead_to_)
                looked_ahead_to_ = position_of(announce_shots(trafo, p, words.end()));
            after_run = false;
            // A packet that is not what its header says is left to the fetch.
            if (!damage_.fits_in_place(p, next, words.end(), decoder_->input_bytes_from(p), position_of(p))) break;
            last = p;
            before = trafo.window_filled();
            handling = packet_range(p, next);
            basic_packets::walk(trafo, p, next, false);
            handling = packet_range();
            p = next;
            if (read_into_arrays_ends(before, want)) break;
        }
    } catch (...) {
        if (!handling.empty()) damage_.handler_failed(current_consumer_, handling);
        decoder_->consume_in_place(last, decoder_qvsmarker::in_place_packet_end(last, words.end()));
        throw;
    }
    if (last) decoder_->consume_in_place(last, p);
}

word* read_engine::take_plain_shot_run(word* begin, word* end)
{
    stream_trafo& trafo = in_hand();
    // After a frame's end the read ends with the next packet that makes a point.
    if (trafo.end_of_frame || !damage_.takes_runs()) return nullptr;
    word* run_end = gather_plain_shot_run(trafo, begin, end, run_);
    // The last packet is left to be handled on its own: when the fetch after the
    // packets in place fails, the points of the last one handled wait for the next read.
    if (run_end == begin) return nullptr;
    run_.drop_last_packet();
    run_end -= plain_shot_run::packet_words;
    // None of the packets taken may end the read: none ends a frame, and they make
    // fewer points than the room left: at most one for the shot before the run (its
    // last or its none target, when the first shot completes it) and one an echo.
    const std::uint32_t room = trafo.window_room();
    std::size_t shots = run_.shot_count;
    while (shots != 0 && run_.echoes_begin(shots) + 1 >= room) --shots;
    if (shots < 2) return nullptr;
    trafo.take_plain_shots(run_, shots);
    return shots == run_.shot_count ? run_end : run_.shots[shots] - 1;
}

bool read_engine::read_into_arrays_ends(std::uint32_t before, std::uint32_t want) const
{
    const stream_trafo& trafo = *trafos_[current_consumer_];
    const std::uint32_t filled = trafo.window_filled();
    const bool made_points = filled != before || !trafo.points.empty();
    return made_points && (filled == want || trafo.end_of_frame);
}

void read_engine::look_ahead_for_shots()
{
    stream_trafo& trafo = in_hand();
    // Packed shots are announced from their queue, as the packets in place.
    if (trafo.kind() != compressed_packets::shot_kind::none || trafo.expects_shots() ||
        decoder_->position() < looked_ahead_to_)
        return;
    announce_shots(trafo, current_.begin(), current_.end());
    const packet_range next = decoder_->upcoming_words();
    const auto* stop = announce_shots(trafo, next.begin(), next.end());
    // The held start word of the next packet ends at the decoder's position.
    looked_ahead_to_ =
        decoder_->position() + 4 * static_cast<std::uint64_t>(stop - next.begin()) - (next.empty() ? 0 : 4);
}

std::uint32_t read_engine::copy_points(stream_trafo& trafo, std::uint32_t n, std::uint32_t want, float* xyz,
                                       point_attributes* attributes, std::uint64_t* timestamps)
{
    for (; n < want && !trafo.points.empty(); ++n) {
        copy_point(trafo.points.front(), n, xyz, attributes, timestamps);
        trafo.points.pop_front();
    }
    return n;
}

void read_engine::read_points(std::uint32_t& n, std::uint32_t want, float* xyz, point_attributes* attributes,
                              std::uint64_t* timestamps, std::int32_t* end_of_frame, std::uint16_t* consumer,
                              bool follow_jobs, bool in_order_of_single_reads)
{
    const auto goes_on = [&] {
        if (n >= want || *end_of_frame != 0) return false;
        // The job stream's points still buffered at the end go out job by job, in job
        // order; the point stream's before reads return 0.
        if (follow_jobs) return *consumer == current_consumer_ && !decoder_->end_reported();
        return !(decoder_->end_reported() && trafo(*consumer).points.empty());
    };
    // Through the queue: packets are handled until the consumer has points, which are
    // copied. False where reads of one point would end the batch first.
    const auto through_queue = [&] {
        while (!decoder_->end_reported() && *consumer == current_consumer_ && trafo(*consumer).points.empty()) {
            dispatch_and_fetch();
            // Before the first point of a call the batch follows the stream to the new
            // job; points already buffered for the old job stay in its trafo.
            if (*consumer != current_consumer_ && n == 0) *consumer = current_consumer_;
        }
        // Reads of one point would take one more of this job at the end of the input,
        // and then every job's in job order.
        const std::uint32_t until = in_order_of_single_reads && decoder_->end_reported() ? n + 1 : want;
        // So would they, once the stream has gone on to another job.
        if (in_order_of_single_reads && *consumer != current_consumer_) return false;
        n = copy_points(trafo(*consumer), n, until, xyz, attributes, timestamps);
        return true;
    };
    while (goes_on()) {
        if (trafo(*consumer).points.empty() && xyz && attributes && timestamps) {
            read_into_arrays(n, want, xyz, attributes, timestamps, consumer, follow_jobs, in_order_of_single_reads);
            if (n == 0 && *consumer != current_consumer_) {
                // Followed to another consumer before the first point: its points
                // buffered, or at the end of the input its frame end, come first.
                *consumer = current_consumer_;
                if (!decoder_->end_reported() && trafo(*consumer).points.empty()) continue;
                if (!through_queue()) break;
            }
        } else if (!through_queue()) {
            break;
        }
        stream_trafo& t = trafo(*consumer);
        if (t.end_of_frame) {
            *end_of_frame = 1;
            t.end_of_frame = false;
        }
    }
}

// As the queued path: packets are handled until one has made a point, and a frame's
// end is looked at only then; a packet whose handling or fetch fails leaves its
// points waiting for the next read.
void read_engine::read_into_arrays(std::uint32_t& n, std::uint32_t want, float* xyz, point_attributes* attributes,
                                   std::uint64_t* timestamps, std::uint16_t* consumer, bool follow_jobs,
                                   bool in_order_of_single_reads)
{
    stream_trafo& t = trafo(*consumer);
    t.open_window(xyz, attributes, timestamps, n, want);
    while (!decoder_->end_reported()) {
        std::uint32_t before = n;
        try {
            dispatch_and_fetch_into_arrays(before, want);
        } catch (...) {
            // The packets handled before the one that failed keep their points in the arrays.
            n = before;
            t.requeue_window_since(before);
            t.close_window();
            throw;
        }
        n = t.window_filled();
        if (follow_jobs && *consumer != current_consumer_) {
            // The stream has gone on to another job: the batch ends with the points
            // of the job's last packet, or follows the stream when none came before
            // them; reads of one point would leave them for the job's next batch.
            if (before == 0 || in_order_of_single_reads) {
                t.requeue_window_since(before);
                n = before;
            }
            break;
        }
        if (in_order_of_single_reads && decoder_->end_reported() && n > before + 1) {
            // At the end they would take one more point of this job, then each job's in job order.
            t.requeue_window_since(before + 1);
            n = before + 1;
            break;
        }
        if (read_into_arrays_ends(before, want)) break;
    }
    t.close_window();
}

} // namespace tessel
