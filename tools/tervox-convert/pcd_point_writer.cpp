// PCD 0.7, ascii or binary, one unorganised row of points: x y z and every
// attribute at its own size (deviation a 16-bit integer, flags 16 bits, echo and
// facet a byte, the frame 32 bits, the job 16 bits, the time a double in seconds).
// The point count stands twice in the header (WIDTH, POINTS) and is known only at
// the end, so the header is written again then with the same length: the first
// comment line takes up the digits that the counts do not need.

#include "output_formats.h"
#include "point_writer.h"

#include "conversion_error.h"
#include "little_endian.h"

#include <charconv>
#include <string>

namespace tervox_convert {

namespace {

constexpr std::size_t count_digits = 20; // UINT64_MAX has 20 digits
// x y z amplitude reflectance, deviation flags, temperature, time, echo facet, frame
constexpr std::size_t point_bytes = 5 * 4 + 2 * 2 + 4 + 8 + 2 * 1 + 4;
constexpr std::size_t job_bytes = 2;
// An ascii row: 6 floats of at most 15 characters, a double of at most 24, 6
// integers of at most 10, 13 separators.
constexpr std::size_t row_room = 256;

std::string pcd_header(std::uint64_t points, writer_layout layout, bool binary)
{
    const std::string count = std::to_string(points);
    const bool job = layout.job_column;
    return "# .PCD v0.7 - Point Cloud Data file format, written by tervox-convert; time in seconds" +
           std::string(2 * (count_digits - count.size()), ' ') +
           "\n"
           "VERSION 0.7\n"
           "FIELDS x y z amplitude reflectance deviation flags temperature time echo facet frame" +
           (job ? " job" : "") +
           "\n"
           "SIZE 4 4 4 4 4 2 2 4 8 1 1 4" +
           (job ? " 2" : "") +
           "\n"
           "TYPE F F F F F I U F F U U U" +
           (job ? " U" : "") +
           "\n"
           "COUNT 1 1 1 1 1 1 1 1 1 1 1 1" +
           (job ? " 1" : "") +
           "\n"
           "WIDTH " +
           count +
           "\n"
           "HEIGHT 1\n"
           "VIEWPOINT 0 0 0 1 0 0 0\n"
           "POINTS " +
           count +
           "\n"
           "DATA " +
           (binary ? "binary" : "ascii") + "\n";
}

class pcd_writer final : public point_writer {
public:
    pcd_writer(output_file& file, writer_layout layout, bool binary) : file_(file), layout_(layout), binary_(binary)
    {
        if (!file_.rewritable())
            throw conversion_error("PCD output goes back to its header at the end, which \"" + file_.path() +
                                   "\" cannot: write PCD to a file");
        file_.write(pcd_header(0, layout_, binary_));
    }

    void write(const point_batch& batch, std::uint64_t frame) override
    {
        const std::size_t room = std::size_t{batch.count} * (binary_ ? point_bytes + job_bytes : row_room);
        if (body_.size() < room) body_.resize(room);
        char* out = body_.data();
        for (std::uint32_t i = 0; i < batch.count; ++i)
            out = binary_ ? put_binary(out, batch, i, frame) : put_ascii(out, batch, i, frame);
        file_.write(std::string_view(body_.data(), static_cast<std::size_t>(out - body_.data())));
        points_ += batch.count;
    }

    void finish() override { file_.overwrite_start(pcd_header(points_, layout_, binary_)); }

private:
    char* put_binary(char* out, const point_batch& batch, std::uint32_t i, std::uint64_t frame) const
    {
        const float* xyz = batch.xyz + 3 * std::size_t{i};
        const point_attributes& a = batch.attributes[i];
        for (int k = 0; k < 3; ++k) out = put_little_endian(out, xyz[k]);
        out = put_little_endian(out, a.amplitude);
        out = put_little_endian(out, a.reflectance);
        out = put_little_endian(out, a.deviation);
        out = put_little_endian(out, a.flags);
        out = put_little_endian(out, a.temperature);
        out = put_little_endian(out, static_cast<double>(batch.times[i]) / 1e9);
        *out++ = static_cast<char>(echo_position_of(a.flags));
        *out++ = static_cast<char>(facet_of(a.flags));
        out = put_little_endian(out, static_cast<std::uint32_t>(frame));
        if (layout_.job_column) out = put_little_endian(out, batch.job);
        return out;
    }

    template <class Number>
    static char* put_text(char* out, Number value, char separator)
    {
        out = std::to_chars(out, out + 32, value).ptr;
        *out = separator;
        return out + 1;
    }

    char* put_ascii(char* out, const point_batch& batch, std::uint32_t i, std::uint64_t frame) const
    {
        const float* xyz = batch.xyz + 3 * std::size_t{i};
        const point_attributes& a = batch.attributes[i];
        for (int k = 0; k < 3; ++k) out = put_text(out, xyz[k], ' ');
        out = put_text(out, a.amplitude, ' ');
        out = put_text(out, a.reflectance, ' ');
        out = put_text(out, a.deviation, ' ');
        out = put_text(out, a.flags, ' ');
        out = put_text(out, a.temperature, ' ');
        out = put_text(out, static_cast<double>(batch.times[i]) / 1e9, ' ');
        out = put_text(out, echo_position_of(a.flags), ' ');
        out = put_text(out, facet_of(a.flags), ' ');
        if (!layout_.job_column) return put_text(out, static_cast<std::uint32_t>(frame), '\n');
        out = put_text(out, static_cast<std::uint32_t>(frame), ' ');
        return put_text(out, batch.job, '\n');
    }

    output_file& file_;
    writer_layout layout_;
    bool binary_;
    std::string body_;
    std::uint64_t points_ = 0;
};

} // namespace

std::unique_ptr<point_writer> make_pcd_writer(output_file& file, writer_layout layout)
{
    return std::make_unique<pcd_writer>(file, layout, true);
}

std::unique_ptr<point_writer> make_pcd_ascii_writer(output_file& file, writer_layout layout)
{
    return std::make_unique<pcd_writer>(file, layout, false);
}

namespace {

const format_registration pcd_format({40, "pcd", ".pcd", make_pcd_writer, "a last field \"job\"",
                                      "binary PCD 0.7: x y z amplitude reflectance deviation flags\n"
                                      "temperature time (seconds) echo facet frame (and job), each at its size"});
const format_registration pcd_ascii_format({50, "pcd-ascii", "", make_pcd_ascii_writer, "a last field \"job\"",
                                            "the same PCD as text"});

} // namespace

} // namespace tervox_convert
