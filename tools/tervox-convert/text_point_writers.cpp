// CSV and xyz text: numbers in the shortest form that reads back to the same
// float, so a text file holds the values exactly as the library gave them.

#include "output_formats.h"
#include "point_writer.h"

#include <charconv>
#include <string>

namespace tervox_convert {

namespace {

// Room for one CSV line: 6 floats of at most 15 characters, 5 integers of at most
// 20, 13 separators.
constexpr std::size_t line_room = 256;

class text_writer : public point_writer {
protected:
    explicit text_writer(output_file& file) : file_(file) {}

    // Each batch is formatted into one text and handed over in one piece.
    void write(const point_batch& batch, std::uint64_t frame) override
    {
        const std::size_t room = std::size_t{batch.count} * line_room;
        if (text_.size() < room) text_.resize(room);
        char* out = text_.data();
        for (std::uint32_t i = 0; i < batch.count; ++i) out = write_line(out, batch, i, frame);
        file_.write(std::string_view(text_.data(), static_cast<std::size_t>(out - text_.data())));
    }

    virtual char* write_line(char* out, const point_batch& batch, std::uint32_t i, std::uint64_t frame) = 0;

    template <class Number>
    static char* put(char* out, Number value, char separator)
    {
        out = std::to_chars(out, out + 32, value).ptr;
        *out = separator;
        return out + 1;
    }

    output_file& file_;

private:
    std::string text_;
};

class csv_writer final : public text_writer {
public:
    csv_writer(output_file& file, writer_layout layout) : text_writer(file), layout_(layout)
    {
        file_.write("x,y,z,amplitude,reflectance,deviation,flags,temperature,time_ns,echo,facet,frame");
        file_.write(layout_.job_column ? ",job\n" : "\n");
    }

private:
    char* write_line(char* out, const point_batch& batch, std::uint32_t i, std::uint64_t frame) override
    {
        const float* xyz = batch.xyz + 3 * std::size_t{i};
        const point_attributes& a = batch.attributes[i];
        out = put(out, xyz[0], ',');
        out = put(out, xyz[1], ',');
        out = put(out, xyz[2], ',');
        out = put(out, a.amplitude, ',');
        out = put(out, a.reflectance, ',');
        out = put(out, a.deviation, ',');
        out = put(out, a.flags, ',');
        out = put(out, a.temperature, ',');
        out = put(out, batch.times[i], ',');
        out = put(out, echo_position_of(a.flags), ',');
        out = put(out, facet_of(a.flags), ',');
        if (!layout_.job_column) return put(out, frame, '\n');
        out = put(out, frame, ',');
        return put(out, batch.job, '\n');
    }

    writer_layout layout_;
};

class xyz_writer final : public text_writer {
public:
    // Coordinates only: a stream of several jobs is written one file a job.
    xyz_writer(output_file& file, writer_layout) : text_writer(file) {}

private:
    char* write_line(char* out, const point_batch& batch, std::uint32_t i, std::uint64_t) override
    {
        const float* xyz = batch.xyz + 3 * std::size_t{i};
        out = put(out, xyz[0], ' ');
        out = put(out, xyz[1], ' ');
        return put(out, xyz[2], '\n');
    }
};

} // namespace

std::unique_ptr<point_writer> make_csv_writer(output_file& file, writer_layout layout)
{
    return std::make_unique<csv_writer>(file, layout);
}

std::unique_ptr<point_writer> make_xyz_writer(output_file& file, writer_layout layout)
{
    return std::make_unique<xyz_writer>(file, layout);
}

namespace {

const format_registration csv_format({10, "csv", ".csv", make_csv_writer, "a last column \"job\"",
                                      "a header line and x,y,z,amplitude,reflectance,deviation,flags,\n"
                                      "temperature,time_ns,echo,facet,frame (and job) per point"});
const format_registration xyz_format({20, "xyz", ".xyz", make_xyz_writer, nullptr, "x y z per line"});

} // namespace

} // namespace tervox_convert
