// Binary little-endian PLY. The vertex count is known only at the end, so the
// header is written twice with the same length: first with count 0, at the end
// over the first with the real count. A comment line before the element line
// takes up the digits that the count does not need, so the header's length never
// changes (comments before an element line are read by every PLY reader; after it
// some readers end the element's properties).

#include "point_writer.h"

#include "conversion_error.h"

#include <bit>
#include <cstring>
#include <string>

namespace tervox_convert {

namespace {

constexpr std::size_t count_digits = 20;  // UINT64_MAX has 20 digits
constexpr std::size_t vertex_bytes = 5 * 4 + 2 + 2 + 8;
constexpr std::size_t job_bytes = 4;

std::string ply_header(std::uint64_t vertex_count, writer_layout layout)
{
    const std::string count = std::to_string(vertex_count);
    return "ply\n"
           "format binary_little_endian 1.0\n"
           "comment written by tervox-convert; time in seconds\n"
           "comment" + std::string(count_digits - count.size(), ' ') + "\n"
           "element vertex " + count + "\n"
           "property float x\n"
           "property float y\n"
           "property float z\n"
           "property float amplitude\n"
           "property float reflectance\n"
           "property short deviation\n"
           "property ushort flags\n"
           "property double time\n" +
           (layout.job_column ? "property uint job\n" : "") +
           "end_header\n";
}

template <class Unsigned>
char* put_little_endian(char* out, Unsigned value)
{
    for (std::size_t i = 0; i < sizeof value; ++i) out[i] = static_cast<char>(value >> (8 * i));
    return out + sizeof value;
}

char* put(char* out, float value) { return put_little_endian(out, std::bit_cast<std::uint32_t>(value)); }
char* put(char* out, double value) { return put_little_endian(out, std::bit_cast<std::uint64_t>(value)); }
char* put(char* out, std::int16_t value) { return put_little_endian(out, static_cast<std::uint16_t>(value)); }
char* put(char* out, std::uint16_t value) { return put_little_endian(out, value); }

class ply_writer final : public point_writer {
public:
    ply_writer(output_file& file, writer_layout layout) : file_(file), layout_(layout)
    {
        if (!file_.rewritable())
            throw conversion_error("PLY output goes back to its header at the end, which \"" + file_.path() +
                                   "\" cannot: write PLY to a file");
        file_.write(ply_header(0, layout_));
    }

    void write(const point_batch& batch, std::uint64_t) override
    {
        const std::size_t room = std::size_t{batch.count} * (vertex_bytes + (layout_.job_column ? job_bytes : 0));
        if (body_.size() < room) body_.resize(room);
        char* out = body_.data();
        for (std::uint32_t i = 0; i < batch.count; ++i) {
            const float* xyz = batch.xyz + 3 * std::size_t{i};
            const point_attributes& a = batch.attributes[i];
            out = put(out, xyz[0]);
            out = put(out, xyz[1]);
            out = put(out, xyz[2]);
            out = put(out, a.amplitude);
            out = put(out, a.reflectance);
            out = put(out, a.deviation);
            out = put(out, a.flags);
            // Seconds, as point-cloud programs expect; a double keeps any time of a
            // week to a fraction of a nanosecond.
            out = put(out, static_cast<double>(batch.times[i]) / 1e9);
            if (layout_.job_column) out = put_little_endian(out, std::uint32_t{batch.job});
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

} // namespace tervox_convert
