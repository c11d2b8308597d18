#include "converter.h"

#include "conversion_error.h"
#include "output_file.h"
#include "point_source.h"
#include "point_writer.h"
#include "staged_file.h"

#include <optional>

namespace tervox_convert {

namespace {

// The library attaches a side output whose file it cannot create without saying
// so; the tool checks for the file and fails instead of losing the output.
void check_created(const staged_file& file)
{
    if (!file.created()) throw conversion_error("cannot create \"" + file.final_path() + "\"");
}

std::string no_points_of_job(const convert_options& o, const std::vector<std::string>& others)
{
    std::string message = "no points of job \"" + *o.job + "\" in " + o.uri;
    for (std::size_t i = 0; i < others.size(); ++i) message += (i == 0 ? "; the stream's other jobs: " : ", ") + others[i];
    return message;
}

} // namespace

conversion_summary convert(const convert_options& o)
{
    // Declared before the source so that the source, closed first, has let go of
    // the side outputs' files when those are removed after a failure.
    std::optional<staged_file> demux, wave;
    point_source source(o.uri, o.sync_to_pps, o.batch, o.job);
    if (!o.demux_file.empty()) {
        demux.emplace(o.demux_file);
        source.add_demultiplexer(demux->temporary_path(), o.packet_names, o.class_names);
        check_created(*demux);
    }
    if (!o.wave_file.empty()) {
        wave.emplace(o.wave_file, std::vector<std::string>{".idx"});
        source.add_wave(wave->temporary_path());
        check_created(*wave);
    }

    output_file output(o.output);
    const auto writer = make_point_writer(o.format, output);
    conversion_summary summary;
    std::uint64_t delivered = 0;
    // The frame of the points read next: a batch with the end-of-frame indication
    // holds the last points of its frame.
    for (std::uint64_t frame = 0; frame <= o.frames.last;) {
        const point_batch batch = source.read();
        if (batch.count == 0) break;
        delivered += batch.count;
        if (o.frames.holds(frame)) {
            writer->write(batch, frame);
            summary.add(batch, frame);
        }
        if (batch.end_of_frame) ++frame;
    }
    if (o.job && delivered == 0) throw conversion_error(no_points_of_job(o, source.other_job_names()));

    writer->finish();
    source.close();
    if (demux) demux->commit();
    if (wave) wave->commit();
    output.commit();
    return summary;
}

} // namespace tervox_convert
