// LAS 1.4, point data record format 6, with the attributes as Extra Bytes (or on
// request LAS 1.2, record format 1, the attributes appended to each record in the
// same order, return numbers up to 7, the synthetic bit in the classification and
// no scanner channel):
//   X, Y, Z          coordinates in units of the scale (0.1 mm unless asked), the
//                    offset the cloud's centre (whole metres)
//   intensity        amplitude x 100, rounded, clamped to 0..65535 (NaN gives 0)
//   return number,   from the echo positions of the shot's points: its points in
//   number of returns  order, at most 15; a single echo and a target without an
//                    echo are 1 of 1, the latter marked synthetic
//   scanner channel  the facet (mod 4)
//   point source ID  the job of a stream of several jobs (0 otherwise)
//   GPS time         the point's time in seconds
//   Extra Bytes      amplitude, reflectance, deviation, flags, temperature, frame
// The header's bounds, counts and the offset are known only at the end: the
// records are written with offset 0 and moved to the centre then, and the header
// is written again over the first.

#include "output_formats.h"
#include "point_writer.h"

#include "conversion_error.h"
#include "las_layout.h"
#include "little_endian.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <string>

namespace tervox_convert {

namespace {

std::uint16_t intensity_of(float amplitude)
{
    if (!(amplitude > 0)) return 0; // NaN too
    return static_cast<std::uint16_t>(std::min(std::lround(static_cast<double>(amplitude) * 100), 65535L));
}

template <class Number>
Number read_little_endian(const char* bytes)
{
    std::make_unsigned_t<Number> bits = 0;
    for (std::size_t i = 0; i < sizeof bits; ++i)
        bits = static_cast<decltype(bits)>(bits | static_cast<decltype(bits)>(static_cast<unsigned char>(bytes[i]))
                                                      << (8 * i));
    return static_cast<Number>(bits);
}

// "107 km at 0.1 mm": how far from the scanner a coordinate may lie at a scale.
std::string reach_at(double scale)
{
    const double metres = 1073741824.0 * scale;
    char text[64];
    if (metres >= 1000)
        std::snprintf(text, sizeof text, "%.0f km at %g mm", std::floor(metres / 1000), scale * 1000);
    else
        std::snprintf(text, sizeof text, "%.3g m at %g mm", metres, scale * 1000);
    return text;
}

// Attributes after the core record, in the order of the Extra Bytes record.
void put_attributes(char* extra, const point_attributes& a, std::uint64_t frame)
{
    extra = put_little_endian(extra, a.amplitude);
    extra = put_little_endian(extra, a.reflectance);
    extra = put_little_endian(extra, a.deviation);
    extra = put_little_endian(extra, a.flags);
    extra = put_little_endian(extra, a.temperature);
    put_little_endian(extra, static_cast<std::uint32_t>(frame));
}

class las_writer final : public point_writer {
public:
    las_writer(output_file& file, writer_layout layout)
        : file_(file), layout_(layout), v12_(layout.las.minor_version == 2),
          record_bytes_(las::record_bytes_of(layout.las)),
          max_returns_(static_cast<std::size_t>(las::max_returns_of(layout.las))),
          units_per_metre_(std::llround(1 / layout.las.scale))
    {
        if (!file_.rewritable())
            throw conversion_error("LAS output goes back over its points at the end, which \"" + file_.path() +
                                   "\" cannot: write LAS to a file");
        for (int k = 0; k < 3; ++k) {
            low_[k] = std::numeric_limits<std::int64_t>::max();
            high_[k] = std::numeric_limits<std::int64_t>::min();
        }
        las::header_values header;
        header.settings = layout_.las;
        file_.write(las::header_and_records(header));
    }

    void write(const point_batch& batch, std::uint64_t frame) override
    {
        std::string& shot = shots_[batch.job];
        for (std::uint32_t i = 0; i < batch.count; ++i) {
            const unsigned echo = echo_position_of(batch.attributes[i].flags);
            // A point that begins a shot completes the one before, even one whose last echo is missing.
            if (echo != 2 && echo != 3) complete(shot);
            append_record(shot, batch, i, frame);
            if (echo != 1 && echo != 2) complete(shot);
        }
        file_.write(body_);
        body_.clear();
    }

    void finish() override
    {
        for (auto& [job, shot] : shots_) complete(shot);
        file_.write(body_);
        if (v12_ && points_ > std::numeric_limits<std::uint32_t>::max())
            throw conversion_error("LAS 1.2 counts at most 4294967295 points, and \"" + file_.path() + "\" has " +
                                   std::to_string(points_) + ": write LAS 1.4");
        las::header_values header;
        header.settings = layout_.las;
        header.points = points_;
        header.points_by_return = by_return_;
        const double scale = layout_.las.scale;
        std::int64_t shift[3] = {0, 0, 0};
        if (points_ != 0) {
            for (int k = 0; k < 3; ++k) {
                // The centre in whole metres, which the header's double holds exactly (+ 0.0: no -0);
                // a whole number of units, as the scale divides a metre.
                const double centre = std::round(static_cast<double>(low_[k] + high_[k]) / 2 * scale) + 0.0;
                shift[k] = static_cast<std::int64_t>(centre) * units_per_metre_;
                header.offset[k] = centre;
                header.low[k] = static_cast<double>(low_[k] - shift[k]) * scale + centre;
                header.high[k] = static_cast<double>(high_[k] - shift[k]) * scale + centre;
            }
            file_.rewrite_records(
                las::point_data_offset_of(layout_.las), record_bytes_, [&](char* records, std::size_t count) {
                    for (std::size_t r = 0; r < count; ++r)
                        for (int k = 0; k < 3; ++k) {
                            char* at = records + r * record_bytes_ + 4 * static_cast<std::size_t>(k);
                            put_little_endian(
                                at, static_cast<std::int32_t>(read_little_endian<std::int32_t>(at) - shift[k]));
                        }
                });
        }
        file_.overwrite_start(las::header_and_records(header));
    }

private:
    // A coordinate in units of the scale; the offset is 0 until the end.
    std::int32_t scaled(double metres, int k)
    {
        const double units = std::round(metres / layout_.las.scale);
        // Half the range, so that the move to the centre cannot overflow.
        if (!(std::abs(units) < 1073741824.0))
            throw conversion_error("a point " + std::to_string(metres) +
                                   " m from the scanner does not fit the LAS coordinates of \"" + file_.path() +
                                   "\" (at most " + reach_at(layout_.las.scale) + ")");
        const auto value = static_cast<std::int32_t>(units);
        low_[k] = std::min<std::int64_t>(low_[k], value);
        high_[k] = std::max<std::int64_t>(high_[k], value);
        return value;
    }

    // Appends the point's record to the shot's, in place: a string a record would cost
    // an allocation a point.
    void append_record(std::string& shot, const point_batch& batch, std::uint32_t i, std::uint64_t frame)
    {
        const std::size_t at = shot.size();
        shot.append(record_bytes_, '\0');
        char* record = shot.data() + at;
        const float* xyz = batch.xyz + 3 * std::size_t{i};
        const point_attributes& a = batch.attributes[i];
        for (int k = 0; k < 3; ++k) put_little_endian(record + 4 * k, scaled(xyz[k], k));
        put_little_endian(record + las::intensity_at, intensity_of(a.amplitude));
        const bool synthetic = echo_position_of(a.flags) == 4;
        const std::uint16_t source = layout_.job_column ? batch.job : std::uint16_t{0};
        const double seconds = static_cast<double>(batch.times[i]) / 1e9;
        if (v12_) {
            // Classification 0 (never classified) with the synthetic bit; no scanner channel.
            record[las::format1::classification_at] = static_cast<char>(synthetic ? 0x20u : 0u);
            put_little_endian(record + las::format1::point_source_at, source);
            put_little_endian(record + las::format1::gps_time_at, seconds);
            put_attributes(record + las::format1::extra_at, a, frame);
        } else {
            record[las::flags_at] = static_cast<char>((synthetic ? 1u : 0u) | facet_of(a.flags) << 4);
            put_little_endian(record + las::point_source_at, source);
            put_little_endian(record + las::gps_time_at, seconds);
            put_attributes(record + las::extra_at, a, frame);
        }
    }

    // Numbers the returns of one shot's records and moves them to the body.
    void complete(std::string& shot)
    {
        const std::size_t count = shot.size() / record_bytes_;
        const int returns = static_cast<int>(std::min<std::size_t>(count, max_returns_));
        // Return number and number of returns: 4 bits each in format 6, 3 in format 1.
        const int returns_shift = v12_ ? 3 : 4;
        for (std::size_t r = 0; r < count; ++r) {
            const int number = static_cast<int>(std::min<std::size_t>(r + 1, max_returns_));
            shot[r * record_bytes_ + las::returns_at] = static_cast<char>(number | returns << returns_shift);
            ++by_return_[static_cast<std::size_t>(number - 1)];
        }
        points_ += count;
        body_ += shot;
        shot.clear();
    }

    output_file& file_;
    writer_layout layout_;
    bool v12_;
    std::size_t record_bytes_;
    std::size_t max_returns_;
    std::int64_t units_per_metre_;
    std::map<std::uint16_t, std::string> shots_; // each job's shot whose last echo is still to come
    std::string body_;
    std::uint64_t points_ = 0;
    std::array<std::uint64_t, las::max_returns> by_return_{};
    std::int64_t low_[3], high_[3];
};

} // namespace

std::unique_ptr<point_writer> make_las_writer(output_file& file, writer_layout layout)
{
    return std::make_unique<las_writer>(file, layout);
}

namespace {

const format_registration las_format({60, "las", ".las", make_las_writer, "the point source ID",
                                      "LAS 1.4, point data record format 6: coordinates to 0.1 mm, intensity\n"
                                      "from amplitude, returns from the echoes, GPS time, facet as scanner\n"
                                      "channel, job as point source ID, and the attributes and frame as Extra\n"
                                      "Bytes (the README's table gives the mapping); --las-version 1.2 for\n"
                                      "record format 1, --scale, --crs",
                                      true});

} // namespace

} // namespace tervox_convert
