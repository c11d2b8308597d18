#pragma once
// Writers of point-cloud files: each takes batches of points and, at the end,
// completes its file (PLY writes its vertex count into the header then).

#include "las_layout.h"
#include "output_file.h"
#include "point_source.h"

#include <cstdint>
#include <memory>

namespace tervox_convert {

using tervox_tools::point_batch;
using tervox_tools::point_source;

class point_writer {
public:
    virtual ~point_writer() = default;
    // Writes the batch's points, which belong to the frame given.
    virtual void write(const point_batch& batch, std::uint64_t frame) = 0;
    // Completes the file after the last point; the caller then commits it.
    virtual void finish() {}
};

// What a writer writes besides the points' own values.
struct writer_layout {
    bool job_column = false; // the job number of every point (streams of several jobs)
    las::settings las; // the LAS version, coordinate resolution and system
    bool progress = false; // a writer that works on after the last point shows a progress line
    unsigned threads = 0; // a writer that compresses: threads at a time (0: the machine's cores)
};

// Echo position (0 single, 1 first, 2 interior, 3 last, 4 none) and facet (mod 4)
// as the attribute flags carry them.
inline unsigned echo_position_of(std::uint16_t flags)
{
    return (flags & TERVOX_FLAG_NO_ECHO) ? 4u : flags & TERVOX_FLAG_ECHO_POSITION;
}
inline unsigned facet_of(std::uint16_t flags) { return (flags & TERVOX_FLAG_FACET) >> TERVOX_FLAG_FACET_SHIFT; }

// The LAS writer, through which the COPC writer writes its points. The other writers
// are reached through their rows (output_formats.h) only.
std::unique_ptr<point_writer> make_las_writer(output_file& file, writer_layout layout);

} // namespace tervox_convert
