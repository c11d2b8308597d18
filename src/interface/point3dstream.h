#pragma once
// The object behind a point3dstream_handle: a stream's connection, its qvs decoder,
// the point cloud that turns packets into points, and the side outputs.

#include "connection/basic_connection.h"
#include "framing/decoder_qvsmarker.h"
#include "interface/damage_watch.h"
#include "interface/deferred_failure.h"
#include "interface/points_trafo.h"
#include "packets/plain_shot_run.h"
#include "packets/basic_buffer.h"
#include "packets/basic_packets.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>

class file_packets;

namespace tessel {

class wfmwriter;

class point3dstream {
public:
    point3dstream(const std::string& uri, bool sync_to_pps);
    ~point3dstream();

    // Fills up to want points into the non-null arrays; returns their number. When the
    // read reports a frame's end and frame_end_at is given, it receives the index of the
    // first point after that end (the number of points of the batch that the frame holds).
    std::uint32_t read(std::uint32_t want, float* xyz, point_attributes* attributes, std::uint64_t* timestamps,
                       std::int32_t* end_of_frame, std::uint32_t* frame_end_at = nullptr);
    void cancel();
    // Closes the side outputs' files (the waveform writer finishes its own), releases
    // them and closes the connection. Returns the message of the first side output
    // whose file misses something it was given to write, also when a read has reported
    // it; empty when every side output is complete. The connection's failures are discarded.
    std::string close() noexcept;

    // Writes the packets of the types and classes named (blank-separated) to file as
    // text lines, the header packets always; with no names nothing is attached.
    void add_demultiplexer(const std::string& file, const std::string& packet_names, const std::string& class_names);
    // Attaches a waveform writer for path, replacing (and so removing the files of) an
    // earlier one; when the new writer's files cannot be created the earlier one stays.
    void add_wave(const std::string& path, bool write_index);

private:
    // Copies points as they come; n counts them, so that a failure knows how many went out.
    void read_points(std::uint32_t& n, std::uint32_t want, float* xyz, point_attributes* attributes,
                     std::uint64_t* timestamps, std::int32_t* end_of_frame);
    // The same with all arrays given and no point waiting: the points go straight
    // into them.
    void read_into_arrays(std::uint32_t& n, std::uint32_t want, float* xyz, point_attributes* attributes,
                          std::uint64_t* timestamps);
    // Hands the packet in hand to the consumers and fetches the next one.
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
    // A side output whose write failed since the last report fails the read, once,
    // after every consumer has handled the packet.
    void report_write_failure();
    // The end of the input cut a packet: once every point is delivered, a read fails
    // with where (not after a cancel, which ends a stream wherever it stands).
    void report_cut_at_end(std::uint32_t got, std::int32_t& end_of_frame);
    // Announces the shots of the packet in hand and of the input after it to the
    // point cloud, once it has used up those it was told of.
    void look_ahead_for_shots();
    // Takes the next packet from the decoder into the hand; the consumers hear of
    // damage passed over on the way before they see it.
    void fetch();

    std::shared_ptr<basic_rconnection> connection_;
    std::shared_ptr<decoder_qvsmarker> decoder_;
    packet_range current_;
    std::shared_ptr<point3dstream_trafo> trafo_;
    std::shared_ptr<wfmwriter> wave_;
    std::list<std::shared_ptr<file_packets>> attachments_;
    // Stream position up to which the input has been looked at for shots.
    std::uint64_t looked_ahead_to_ = 0;
    std::atomic<bool> cancel_requested_ = false;
    plain_shot_run run_;
    deferred_failure failure_;
    damage_watch damage_;
    bool cut_reported_ = false;
    // Where the last failed read stood.
    std::optional<std::uint64_t> failed_at_;
};

} // namespace tessel
