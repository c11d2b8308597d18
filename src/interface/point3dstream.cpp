#include "interface/point3dstream.h"

#include "base/tessel_exception.h"
#include "interface/name_list.h"
#include "interface/stream_position_error.h"
#include "packets/catalogue.h"
#include "textout/file_packets.h"
#include "wfm/wfmwriter.h"

#include <stdexcept>

namespace tessel {

// Every job of the stream is decoded into one point cloud; the job numbers are ignored.
point3dstream::point3dstream(const std::string& uri, bool sync_to_pps)
    : read_engine(uri, 0, std::vector<std::string>(), sync_to_pps, true, true)
{}

point3dstream::~point3dstream()
{
    attachments_.clear();
    wave_.reset();
}

namespace {

// Classes first, then the named types (a name that is no type selects "unknown"),
// and always the header type, whose packets define the short ids.
packet_selection selection_of(const std::vector<std::string>& packet_names, const std::vector<std::string>& class_names)
{
    packet_selection s;
    for (const auto& c : class_names) s |= class_selection(c);
    for (const auto& n : packet_names) {
        const id_version iv = id_version_of(n);
        s.set(type_index_of(iv.id, iv.version));
    }
    s.set(type::header);
    return s;
}

} // namespace

void point3dstream::add_demultiplexer(const std::string& file, const std::string& packet_names,
                                      const std::string& class_names)
{
    const auto packets = split_names(packet_names);
    const auto classes = split_names(class_names);
    if (packets.empty() && classes.empty()) return;
    // A file that cannot be created fails the call instead of losing every line.
    auto writer = file_packets::open_or_throw(file);
    writer->selection = selection_of(packets, classes);
    attachments_.push_back(std::move(writer));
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
                                  std::uint64_t* timestamps, std::int32_t* end_of_frame, std::uint32_t* frame_end_at)
{
    *end_of_frame = 0;
    // A read of nothing does not touch the stream: a failure kept for the next read
    // stays kept.
    if (want == 0) return 0;
    failure_.rethrow_if_pending();
    std::uint32_t n = 0;
    std::uint16_t consumer = 0;
    stream_trafo& points = trafo(0);
    try {
        damage_.report_if_any();
        read_points(n, want, xyz, attributes, timestamps, end_of_frame, &consumer, false, false);
    } catch (...) {
        failed_at_ = decoder_->position();
        if (frame_end_at && *end_of_frame) *frame_end_at = frame_end_in_batch(points, n);
        points.delivered += n;
        failure_.defer_or_throw(current_failure_at(decoder_->position()), n != 0);
        return n;
    }
    report_cut_at_end(n, *end_of_frame);
    if (frame_end_at && *end_of_frame) *frame_end_at = frame_end_in_batch(points, n);
    points.delivered += n;
    return n;
}

void point3dstream::report_cut_at_end(std::uint32_t got, std::int32_t& end_of_frame)
{
    // A read of no points is the end for its caller, also one that saw the last frame
    // end (a frame_stop whose shot made no point): the cut fails that read, not the
    // next one, which the caller never makes.
    if (got != 0 || cut_reported_ || !decoder_->end_reported() || !trafo(0).points.empty() || cancel_requested_) return;
    const auto& cut = decoder_->cut_at_end();
    // A failure that came where the cut packet began or later has told of the break.
    if (!cut || (failed_at_ && *failed_at_ >= cut->from)) return;
    cut_reported_ = true;
    end_of_frame = 0; // a failed read reports no frame end
    std::rethrow_exception(cut_at_end_failure(*cut));
}

void point3dstream::before_trafo(const packet_range& packet, bool cut)
{
    // Each writer's failure is noted right after its own writes, while errno holds the reason.
    for (const auto& a : attachments_) {
        a->dispatch(packet.begin(), packet.end(), cut);
        a->note_write_failure();
    }
}

void point3dstream::after_trafo(const packet_range& packet, bool cut)
{
    if (wave_) {
        wave_->dispatch(packet.begin(), packet.end(), cut);
        wave_->note_write_failure();
        report_write_failure();
    } else if (!attachments_.empty()) {
        report_write_failure();
    }
}

void point3dstream::on_damage_to_side_outputs()
{
    for (const auto& a : attachments_) a->on_stream_damage();
    if (wave_) wave_->on_stream_damage();
}

void point3dstream::report_write_failure()
{
    for (const auto& a : attachments_)
        if (const std::string* message = a->failure().unreported()) throw std::runtime_error(*message);
    if (wave_)
        if (const std::string* message = wave_->failure().unreported()) throw std::runtime_error(*message);
}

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
