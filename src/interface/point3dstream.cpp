#include "interface/point3dstream.h"

#include "base/tessel_exception.h"
#include "connection/create_rconnection.h"
#include "interface/packet_in_hand.h"
#include "interface/plain_shot_gathering.h"
#include "interface/shot_lookahead.h"
#include "interface/stream_position_error.h"
#include "interface/stop_request.h"
#include "packets/packet_walk.h"
#include "textout/file_packets.h"
#include "wfm/wfmwriter.h"

#include <stdexcept>

namespace tessel {

point3dstream::point3dstream(const std::string& uri, bool sync_to_pps)
{
    connection_ = std::shared_ptr<basic_rconnection>(create_rconnection(uri, std::string()));
    connection_->open();
    // Every job of the stream is decoded; the job numbers are ignored.
    decoder_ = std::make_shared<decoder_qvsmarker>(connection_, 0, std::vector<std::string>());
    trafo_ = std::make_shared<point3dstream_trafo>(sync_to_pps);
    damage_.watch_lengths_of(*decoder_);
    damage_.judge_jobs_as_one();
    // Damage that the decoder passes over fails the first read instead, as it would
    // any later one, and reading goes on after it: it may have cost no more than a
    // job's first chunk. Any other failure (no stream, a cut, the connection) fails
    // the open.
    try {
        damage_.fetch(*decoder_, current_);
    } catch (...) {
        const std::exception_ptr failure = current_failure_after(decoder_->position());
        if (!decoder_->reads_on_after_failure()) std::rethrow_exception(failure);
        failed_at_ = decoder_->position();
        failure_.defer(failure);
    }
    // No consumer has seen a packet yet: what damage came before the first is no
    // seam of theirs (left to a later fetch, it would end a shot in the middle).
    damage_.take_damage([](std::uint16_t) {}, 0);
    // The jobs of a multiplexed stream share the trafo: a line end of one finds the
    // others' shots and echoes waiting.
    if (decoder_->single_layout()) trafo_->check_line_ends();
}

point3dstream::~point3dstream()
{
    attachments_.clear();
    wave_.reset();
    trafo_.reset();
    decoder_.reset();
    connection_.reset();
}

void point3dstream::add_wave(const std::string& path, bool write_index)
{
    // A writer for the files of the attached one must not have them removed under it
    // when the old writer goes: that one goes first.
    if (wave_ && (wave_->writes_to(path) || wave_->writes_to(path + ".idx"))) wave_.reset();
    auto writer = wfmwriter::create(path, write_index);
    // The writer replaced is released unfinished, which removes its files.
    wave_ = std::move(writer);
}

std::uint32_t point3dstream::read(std::uint32_t want, float* xyz, point_attributes* attributes,
                                  std::uint64_t* timestamps, std::int32_t* end_of_frame)
{
    *end_of_frame = 0;
    // A read of nothing does not touch the stream: a failure kept for the next read
    // stays kept.
    if (want == 0) return 0;
    failure_.rethrow_if_pending();
    std::uint32_t n = 0;
    try {
        damage_.report_if_any();
        read_points(n, want, xyz, attributes, timestamps, end_of_frame);
    } catch (...) {
        failed_at_ = decoder_->position();
        failure_.defer_or_throw(current_failure_at(decoder_->position()), n != 0);
    }
    report_cut_at_end(n, *end_of_frame);
    return n;
}

void point3dstream::report_cut_at_end(std::uint32_t got, std::int32_t& end_of_frame)
{
    // A read of no points is the end for its caller, also one that saw the last frame
    // end (a frame_stop whose shot made no point): the cut fails that read, not the
    // next one, which the caller never makes.
    if (got != 0 || cut_reported_ || !decoder_->end_reported() || !trafo_->points.empty() || cancel_requested_) return;
    const auto& cut = decoder_->cut_at_end();
    // A failure that came where the cut packet began or later has told of the break.
    if (!cut || (failed_at_ && *failed_at_ >= cut->from)) return;
    cut_reported_ = true;
    end_of_frame = 0; // a failed read reports no frame end
    std::rethrow_exception(cut_at_end_failure(*cut));
}

void point3dstream::dispatch(const packet_range& packet, bool cut)
{
    // Each writer's failure is noted right after its own writes, while errno holds the reason.
    for (const auto& a : attachments_) {
        a->dispatch(packet.begin(), packet.end(), cut);
        a->note_write_failure();
    }
    try {
        basic_packets::walk(*trafo_, packet.begin(), packet.end(), cut);
    } catch (...) {
        damage_.handler_failed(0, packet);
        throw;
    }
    damage_.handled(0, packet);
    if (wave_) {
        wave_->dispatch(packet.begin(), packet.end(), cut);
        wave_->note_write_failure();
        report_write_failure();
    } else if (!attachments_.empty()) {
        report_write_failure();
    }
}

void point3dstream::report_write_failure()
{
    for (const auto& a : attachments_)
        if (const std::string* message = a->failure().unreported()) throw std::runtime_error(*message);
    if (wave_)
        if (const std::string* message = wave_->failure().unreported()) throw std::runtime_error(*message);
}

void point3dstream::dispatch_and_fetch()
{
    look_ahead_for_shots();
    // The decoder's flag describes the packet in hand, the last it delivered.
    dispatch(take_packet(current_), decoder_->cut_by_end_of_input());
    fetch();
}

void point3dstream::fetch()
{
    damage_.fetch(*decoder_, current_);
    if (damage_.any_damage()) {
        // Every job's packets reach the same consumers.
        damage_.take_damage([](std::uint16_t) {}, 0);
        for (const auto& a : attachments_) a->on_stream_damage();
        trafo_->on_stream_damage();
        if (wave_) wave_->on_stream_damage();
    }
    damage_.report_if_any();
}

void point3dstream::dispatch_and_fetch_into_arrays(std::uint32_t& before, std::uint32_t want)
{
    look_ahead_for_shots();
    dispatch(take_packet(current_), decoder_->cut_by_end_of_input());
    // Other consumers see each packet as it is fetched.
    if (attachments_.empty() && !wave_ && !read_into_arrays_ends(before, want)) handle_in_place_packets(before, want);
    fetch();
}

void point3dstream::handle_in_place_packets(std::uint32_t& before, std::uint32_t want)
{
    if (damage_.in_stretch() || damage_.watching_handlers()) return;
    const packet_range words = decoder_->in_place_words();
    if (words.empty()) return;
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
        while (word* next = decoder_qvsmarker::in_place_packet_end(p, words.end())) {
            if (word* rest = take_plain_shot_run(p, words.end())) {
                last = rest - plain_shot_run::packet_words;
                p = rest;
                after_run = true;
                continue;
            }
            // The packet after a run is mostly the last before the next run, which
            // computes its own beams: a look ahead from there would compute them twice.
            if (!after_run && !trafo_->expects_shots() && position_of(p) >= looked_ahead_to_)
                looked_ahead_to_ = position_of(announce_shots(*trafo_, p, words.end()));
            after_run = false;
            // A packet that is not what its header says is left to the fetch.
            if (!damage_.fits_in_place(p, next, decoder_->input_bytes_from(p), position_of(p))) break;
            last = p;
            before = trafo_->window_filled();
            handling = packet_range(p, next);
            basic_packets::walk(*trafo_, p, next, false);
            handling = packet_range();
            p = next;
            if (read_into_arrays_ends(before, want)) break;
        }
    } catch (...) {
        if (!handling.empty()) damage_.handler_failed(0, handling);
        decoder_->consume_in_place(last, decoder_qvsmarker::in_place_packet_end(last, words.end()));
        throw;
    }
    if (last) decoder_->consume_in_place(last, p);
}

word* point3dstream::take_plain_shot_run(word* begin, word* end)
{
    // After a frame's end the read ends with the next packet that makes a point.
    if (trafo_->end_of_frame || !damage_.takes_runs()) return nullptr;
    word* run_end = gather_plain_shot_run(*trafo_, begin, end, run_);
    // The last packet is left to be handled on its own: when the fetch after the
    // packets in place fails, the points of the last one handled wait for the next read.
    if (run_end == begin) return nullptr;
    run_.drop_last_packet();
    run_end -= plain_shot_run::packet_words;
    // None of the packets taken may end the read: none ends a frame, and they make
    // fewer points than the room left: at most one for the shot before the run (its
    // last or its none target, when the first shot completes it) and one an echo.
    const std::uint32_t room = trafo_->window_room();
    std::size_t shots = run_.shot_count;
    while (shots != 0 && run_.echoes_begin(shots) + 1 >= room) --shots;
    if (shots < 2) return nullptr;
    trafo_->take_plain_shots(run_, shots);
    return shots == run_.shot_count ? run_end : run_.shots[shots] - 1;
}

bool point3dstream::read_into_arrays_ends(std::uint32_t before, std::uint32_t want) const
{
    const std::uint32_t filled = trafo_->window_filled();
    const bool made_points = filled != before || !trafo_->points.empty();
    return made_points && (filled == want || trafo_->end_of_frame);
}

void point3dstream::look_ahead_for_shots()
{
    if (trafo_->expects_shots() || decoder_->position() < looked_ahead_to_) return;
    announce_shots(*trafo_, current_.begin(), current_.end());
    const packet_range next = decoder_->upcoming_words();
    const auto* stop = announce_shots(*trafo_, next.begin(), next.end());
    // The held start word of the next packet ends at the decoder's position.
    looked_ahead_to_ =
        decoder_->position() + 4 * static_cast<std::uint64_t>(stop - next.begin()) - (next.empty() ? 0 : 4);
}

void point3dstream::read_points(std::uint32_t& n, std::uint32_t want, float* xyz, point_attributes* attributes,
                                std::uint64_t* timestamps, std::int32_t* end_of_frame)
{
    point_queue& points = trafo_->points;
    // Points still buffered when the input ends are delivered before reads return 0.
    while (n < want && *end_of_frame == 0 && !(decoder_->end_reported() && points.empty())) {
        if (points.empty() && xyz && attributes && timestamps) {
            read_into_arrays(n, want, xyz, attributes, timestamps);
        } else {
            while (!decoder_->end_reported() && points.empty()) dispatch_and_fetch();
            for (; n < want && !points.empty(); ++n) {
                copy_point(points.front(), n, xyz, attributes, timestamps);
                points.pop_front();
            }
        }
        if (trafo_->end_of_frame) {
            *end_of_frame = 1;
            trafo_->end_of_frame = false;
        }
    }
}

// As the queued path: packets are handled until one has made a point, and a frame's
// end is looked at only then; a packet whose handling or fetch fails leaves its
// points waiting for the next read.
void point3dstream::read_into_arrays(std::uint32_t& n, std::uint32_t want, float* xyz, point_attributes* attributes,
                                     std::uint64_t* timestamps)
{
    trafo_->open_window(xyz, attributes, timestamps, n, want);
    while (!decoder_->end_reported()) {
        std::uint32_t before = n;
        try {
            dispatch_and_fetch_into_arrays(before, want);
        } catch (...) {
            // The packets handled before the one that failed keep their points in the arrays.
            n = before;
            trafo_->requeue_window_since(before);
            trafo_->close_window();
            throw;
        }
        n = trafo_->window_filled();
        if (read_into_arrays_ends(before, want)) break;
    }
    trafo_->close_window();
}

void point3dstream::cancel() { request_stop(*connection_, cancel_requested_); }

std::string point3dstream::close() noexcept
{
    std::string failure;
    try {
        for (const auto& a : attachments_) a->close();
        if (wave_) wave_->finish();
        for (const auto& a : attachments_)
            if (failure.empty() && a->failure().happened()) failure = a->failure().message();
        if (wave_ && failure.empty() && wave_->failure().happened()) failure = wave_->failure().message();
    } catch (...) {}
    try {
        connection_->close();
    } catch (...) {}
    // The writers go now, so that their files are complete when the close returns,
    // also when a cancel on another thread still holds the stream for a moment.
    attachments_.clear();
    wave_.reset();
    return failure;
}

} // namespace tessel
