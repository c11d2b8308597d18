#pragma once
// The object behind a point3dstream_handle: a stream's connection, its qvs decoder,
// the point cloud that turns packets into points, and the side outputs.

#include "interface/read_engine.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>

class file_packets;

namespace tessel {

class wfmwriter;

class point3dstream final : public read_engine {
public:
    point3dstream(const std::string& uri, bool sync_to_pps);
    ~point3dstream() override;

    // Fills up to want points into the non-null arrays; returns their number. When the
    // read reports a frame's end and frame_end_at is given, it receives the index of the
    // first point after that end (the number of points of the batch that the frame holds).
    std::uint32_t read(std::uint32_t want, float* xyz, point_attributes* attributes, std::uint64_t* timestamps,
                       std::int32_t* end_of_frame, std::uint32_t* frame_end_at = nullptr);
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
    bool has_side_outputs() const override { return !attachments_.empty() || wave_; }
    void before_trafo(const packet_range& packet, bool cut) override;
    void after_trafo(const packet_range& packet, bool cut) override;
    void on_damage_to_side_outputs() override;
    // A side output whose write failed since the last report fails the read, once,
    // after every consumer has handled the packet.
    void report_write_failure();
    // The end of the input cut a packet: once every point is delivered, a read fails
    // with where (not after a cancel, which ends a stream wherever it stands).
    void report_cut_at_end(std::uint32_t got, std::int32_t& end_of_frame);

    std::shared_ptr<wfmwriter> wave_;
    std::list<std::shared_ptr<file_packets>> attachments_;
};

} // namespace tessel
