// Binary little-endian PLY that point-cloud programs load in full: the attributes
// are named "scalar_…", which some programs need to take a property as a scalar
// field instead of dropping it, and typed int, float and double only (some
// readers refuse short, ushort and uint; a frame number stays below 2^31). The
// vertex count is known only at the end, so the header is written twice with the
// same length: first with count 0, at the end over the first with the real count. A comment line before the element line takes
// up the digits that the count does not need, so the header's length never changes
// (comments before an element line are read by every PLY reader; after it some
// readers end the element's properties).

#include "output_formats.h"
#include "point_writer.h"

#include "conversion_error.h"
#include "little_endian.h"

#include <string>

namespace tervox_convert {

namespace {

constexpr std::size_t count_digits = 20; // UINT64_MAX has 20 digits
// x y z amplitude reflectance deviation flags temperature, time, echo facet frame
constexpr std::size_t vertex_bytes = 8 * 4 + 8 + 3 * 4;
constexpr std::size_t job_bytes = 4;

std::string ply_header(std::uint64_t vertex_count, writer_layout layout)
{
    const std::string count = std::to_string(vertex_count);
    return "ply\n"
           "format binary_little_endian 1.0\n"
           "comment written by tervox-convert; scalar_time in seconds\n"
           "comment" +
           std::string(count_digits - count.size(), ' ') +
           "\n"
           "element vertex " +
           count +
           "\n"
           "property float x\n"
           "property float y\n"
           "property float z\n"
           "property float scalar_amplitude\n"
           "property float scalar_reflectance\n"
           "property int scalar_deviation\n"
           "property int scalar_flags\n"
           "property float scalar_temperature\n"
           "property double scalar_time\n"
           "property int scalar_echo\n"
           "property int scalar_facet\n"
           "property int scalar_frame\n" +
           std::string(layout.job_column ? "property int scalar_job\n" : "") + "end_header\n";
}

class ply_writer final : public point_writer {
public:
    ply_writer(output_file& file, writer_layout layout) : file_(file), layout_(layout)
    {
        if (!file_.rewritable())
            throw conversion_error("PLY output goes back to its header at the end, which \"" + file_.path() +
                                   "\" cannot: write PLY to a file");
        file_.write(ply_header(0, layout_));
    }

    void write(const point_batch& batch, std::uint64_t frame) override
    {
        const std::size_t room = std::size_t{batch.count} * (vertex_bytes + (layout_.job_column ? job_bytes : 0));
        if (body_.size() < room) body_.resize(room);
        char* out = body_.data();
        for (std::uint32_t i = 0; i < batch.count; ++i) {
            const float* xyz = batch.xyz + 3 * std::size_t{i};
            const point_attributes& a = batch.attributes[i];
            for (int k = 0; k < 3; ++k) out = put_little_endian(out, xyz[k]);
            out = put_little_endian(out, a.amplitude);
            out = put_little_endian(out, a.reflectance);
            out = put_little_endian(out, std::int32_t{a.deviation});
            out = put_little_endian(out, std::int32_t{a.flags});
            out = put_little_endian(out, a.temperature);
            // Seconds, as point-cloud programs expect; a double keeps any time of a
            // week to a fraction of a nanosecond.
            out = put_little_endian(out, static_cast<double>(batch.times[i]) / 1e9);
            out = put_little_endian(out, static_cast<std::int32_t>(echo_position_of(a.flags)));
            out = put_little_endian(out, static_cast<std::int32_t>(facet_of(a.flags)));
            out = put_little_endian(out, static_cast<std::int32_t>(frame));
            if (layout_.job_column) out = put_little_endian(out, std::int32_t{batch.job});
        }
        file_.write(std::string_view(body_.data(), room));
        vertices_ += batch.count;
    }

    void finish() override { file_.overwrite_start(ply_header(vertices_, layout_)); }

private:
    output_file& file_;
    writer_layout layout_;
    std::string body_;
    std::uint64_t vertices_ = 0;
};

} // namespace

std::unique_ptr<point_writer> make_ply_writer(output_file& file, writer_layout layout)
{
    return std::make_unique<ply_writer>(file, layout);
}

namespace {

const format_registration ply_format({30, "ply", ".ply", make_ply_writer, "a last property \"scalar_job\"",
                                      "binary little-endian PLY: float x, y, z and scalar_amplitude,\n"
                                      "scalar_reflectance, scalar_deviation, scalar_flags, scalar_temperature,\n"
                                      "scalar_time (seconds), scalar_echo, scalar_facet, scalar_frame (and\n"
                                      "scalar_job) as int, float and double"});

} // namespace

} // namespace tervox_convert
