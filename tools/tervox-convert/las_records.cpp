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

#include "las_records.h"

#include "conversion_error.h"
#include "little_endian.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace tervox_convert::las {

using tervox_tools::conversion_error;

namespace {

std::uint16_t intensity_of(float amplitude)
{
    if (!(amplitude > 0)) return 0; // NaN too
    const double value = static_cast<double>(amplitude) * 100;
    if (value < 65534.5) {
        // std::lround without its call: the whole part and the rest are exact.
        const auto whole = static_cast<std::uint32_t>(value);
        return static_cast<std::uint16_t>(whole + static_cast<std::uint32_t>(value - whole >= 0.5));
    }
    // Whatever rounds to 65535 or more, however large (std::lround would overflow).
    return 65535;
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

} // namespace

record_maker::record_maker(std::string path, writer_layout layout)
    : path_(std::move(path)), layout_(layout), v12_(layout.las.minor_version == 2),
      record_bytes_(record_bytes_of(layout.las)), max_returns_(static_cast<std::size_t>(max_returns_of(layout.las))),
      units_per_metre_(std::llround(1 / layout.las.scale))
{
    for (int k = 0; k < 3; ++k) {
        low_[k] = std::numeric_limits<std::int64_t>::max();
        high_[k] = std::numeric_limits<std::int64_t>::min();
    }
}

void record_maker::add(const point_batch& batch, std::uint64_t frame, std::string& out)
{
    scale(batch);
    std::string& shot = shots_[batch.job];
    const std::uint8_t single = static_cast<std::uint8_t>(1 | 1 << (v12_ ? 3 : 4)); // 1 of 1
    // Room for every record that the batch can complete: its own and those of the
    // job's shot still open; what is left over is cut off at the end.
    const std::size_t start = out.size();
    out.resize(start + std::size_t{batch.count} * record_bytes_ + shot.size());
    char* at = out.data() + start;
    for (std::uint32_t i = 0; i < batch.count; ++i) {
        const unsigned echo = echo_position_of(batch.attributes[i].flags);
        // A point that begins a shot completes the one before, even one whose last echo is missing.
        if (echo != 2 && echo != 3) at = complete(shot, at);
        if (echo == 0 || echo == 4) {
            // A shot of one point, numbered where it is made.
            make_record(at, batch, i, frame);
            at[returns_at] = static_cast<char>(single);
            at += record_bytes_;
            ++by_return_[0];
            ++points_;
            continue;
        }
        append_record(shot, batch, i, frame);
        if (echo == 3) at = complete(shot, at);
    }
    out.resize(static_cast<std::size_t>(at - out.data()));
    if (follow_) follow();
}

std::array<std::int64_t, 3> record_maker::shift_of_bounds() const
{
    std::array<std::int64_t, 3> shift{0, 0, 0};
    if (low_[0] > high_[0]) return shift; // no point yet
    for (int k = 0; k < 3; ++k)
        shift[static_cast<std::size_t>(k)] = static_cast<std::int64_t>(centre(k)) * units_per_metre_;
    return shift;
}

// The records from here on are made at the centre of the points so far; those of
// the shots still open are moved to it.
void record_maker::follow()
{
    const std::array<std::int64_t, 3> shift = shift_of_bounds();
    if (shift == applied_) return;
    std::array<std::int64_t, 3> change{};
    for (std::size_t k = 0; k < 3; ++k) change[k] = shift[k] - applied_[k];
    for (auto& [job, shot] : shots_) move_records(shot.data(), shot.size() / record_bytes_, record_bytes_, change);
    if (runs_.back().first == points_) runs_.pop_back();
    runs_.push_back({points_, shift});
    applied_ = shift;
}

std::vector<record_maker::move> record_maker::moves() const
{
    const std::array<std::int64_t, 3> final_shift = shift();
    std::vector<move> moves;
    for (std::size_t r = 0; r < runs_.size(); ++r) {
        const std::uint64_t end = r + 1 < runs_.size() ? runs_[r + 1].first : points_;
        move m{runs_[r].first, end - runs_[r].first, {}};
        for (std::size_t k = 0; k < 3; ++k) m.shift[k] = final_shift[k] - runs_[r].shift[k];
        if (m.count != 0 && m.shift != std::array<std::int64_t, 3>{0, 0, 0}) moves.push_back(m);
    }
    return moves;
}

void record_maker::finish(std::string& out)
{
    for (auto& [job, shot] : shots_) complete(shot, out);
    if (v12_ && points_ > std::numeric_limits<std::uint32_t>::max())
        throw conversion_error("LAS 1.2 counts at most 4294967295 points, and \"" + path_ + "\" has " +
                               std::to_string(points_) + ": write LAS 1.4");
}

double record_maker::centre(int k) const
{
    // The centre in whole metres, which the header's double holds exactly; a whole
    // number of units, as the scale divides a metre.
    return std::round(static_cast<double>(low_[k] + high_[k]) / 2 * layout_.las.scale);
}

std::array<std::int64_t, 3> record_maker::shift() const
{
    std::array<std::int64_t, 3> shift{0, 0, 0};
    if (points_ == 0) return shift;
    for (int k = 0; k < 3; ++k)
        shift[static_cast<std::size_t>(k)] = static_cast<std::int64_t>(centre(k)) * units_per_metre_;
    return shift;
}

header_values record_maker::header() const
{
    header_values header;
    header.settings = layout_.las;
    header.points = points_;
    header.points_by_return = by_return_;
    if (points_ == 0) return header;
    const std::array<std::int64_t, 3> move = shift();
    const double scale = layout_.las.scale;
    for (int k = 0; k < 3; ++k) {
        const std::int64_t s = move[static_cast<std::size_t>(k)];
        header.offset[k] = centre(k) + 0.0; // + 0.0: no -0
        header.low[k] = static_cast<double>(low_[k] - s) * scale + header.offset[k];
        header.high[k] = static_cast<double>(high_[k] - s) * scale + header.offset[k];
    }
    return header;
}

// The coordinates of a batch at a time, with the bounds in locals: one point's at a
// time, each bound's load waited for the store before it. std::round is done without
// its call: for a quotient below 2^30 the whole part and the rest are exact.
void record_maker::scale(const point_batch& batch)
{
    const std::size_t n = 3 * std::size_t{batch.count};
    if (units_.size() < n) units_.resize(n);
    const double scale = layout_.las.scale;
    // One pass over the coordinates as one array, which the compiler can do a few
    // at a time (no bounds in it), then the bounds a point at a time.
    const float* xyz = batch.xyz;
    std::int32_t* units = units_.data();
    bool far = false;
    for (std::size_t i = 0; i < n; ++i) {
        const double quotient = xyz[i] / scale;
        const bool near = std::abs(quotient) < 1073741824.0;
        const auto whole = static_cast<std::int32_t>(near ? quotient : 0.0);
        const double rest = quotient - static_cast<double>(whole);
        // Without branches: a rest is as likely below a half as above.
        units[i] = whole + static_cast<std::int32_t>(rest >= 0.5) - static_cast<std::int32_t>(rest <= -0.5);
        far |= !near || units[i] == 1073741824 || units[i] == -1073741824;
    }
    std::int32_t low[3], high[3];
    for (std::size_t k = 0; k < 3; ++k) {
        low[k] = static_cast<std::int32_t>(std::min<std::int64_t>(low_[k], std::numeric_limits<std::int32_t>::max()));
        high[k] = static_cast<std::int32_t>(std::max<std::int64_t>(high_[k], std::numeric_limits<std::int32_t>::min()));
    }
    for (std::size_t i = 0; i < n; i += 3)
        for (std::size_t k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], units[i + k]);
            high[k] = std::max(high[k], units[i + k]);
        }
    // A point too far fails as the point by point scaling fails it.
    if (far)
        for (std::size_t i = 0; i < n; ++i) scaled(batch.xyz[i], static_cast<int>(i % 3));
    if (n == 0) return;
    for (std::size_t k = 0; k < 3; ++k) {
        low_[k] = low[k];
        high_[k] = high[k];
    }
}

std::int32_t record_maker::scaled(double metres, int k)
{
    const double units = std::round(metres / layout_.las.scale);
    // Half the range, so that the move to the centre cannot overflow.
    if (!(std::abs(units) < 1073741824.0))
        throw conversion_error("a point " + std::to_string(metres) +
                               " m from the scanner does not fit the LAS coordinates of \"" + path_ + "\" (at most " +
                               reach_at(layout_.las.scale) + ")");
    const auto value = static_cast<std::int32_t>(units);
    low_[k] = std::min<std::int64_t>(low_[k], value);
    high_[k] = std::max<std::int64_t>(high_[k], value);
    return value;
}

// Appends the point's record to the shot's, in place: a string a record would cost
// an allocation a point.
void record_maker::append_record(std::string& shot, const point_batch& batch, std::uint32_t i, std::uint64_t frame)
{
    const std::size_t at = shot.size();
    shot.append(record_bytes_, '\0');
    make_record(shot.data() + at, batch, i, frame);
}

void record_maker::make_record(char* record, const point_batch& batch, std::uint32_t i, std::uint64_t frame)
{
    const point_attributes& a = batch.attributes[i];
    for (int k = 0; k < 3; ++k)
        put_little_endian(record + 4 * k, static_cast<std::int32_t>(units_[3 * std::size_t{i} + k] -
                                                                    applied_[static_cast<std::size_t>(k)]));
    put_little_endian(record + intensity_at, intensity_of(a.amplitude));
    const bool synthetic = echo_position_of(a.flags) == 4;
    const std::uint16_t source = layout_.job_column ? batch.job : std::uint16_t{0};
    const double seconds = static_cast<double>(batch.times[i]) / 1e9;
    if (v12_) {
        // Classification 0 (never classified) with the synthetic bit; no scanner channel.
        record[format1::classification_at] = static_cast<char>(synthetic ? 0x20u : 0u);
        put_little_endian(record + format1::point_source_at, source);
        put_little_endian(record + format1::gps_time_at, seconds);
        put_attributes(record + format1::extra_at, a, frame);
    } else {
        record[flags_at] = static_cast<char>((synthetic ? 1u : 0u) | facet_of(a.flags) << 4);
        put_little_endian(record + point_source_at, source);
        put_little_endian(record + gps_time_at, seconds);
        put_attributes(record + extra_at, a, frame);
    }
}

// Numbers the returns of one shot's records and moves them to out.
void record_maker::complete(std::string& shot, std::string& out)
{
    const std::size_t start = out.size();
    out.resize(start + shot.size());
    complete(shot, out.data() + start);
}

char* record_maker::complete(std::string& shot, char* out)
{
    const std::size_t count = shot.size() / record_bytes_;
    if (count == 0) return out;
    const int returns = static_cast<int>(std::min<std::size_t>(count, max_returns_));
    // Return number and number of returns: 4 bits each in format 6, 3 in format 1.
    const int returns_shift = v12_ ? 3 : 4;
    for (std::size_t r = 0; r < count; ++r) {
        const int number = static_cast<int>(std::min<std::size_t>(r + 1, max_returns_));
        shot[r * record_bytes_ + returns_at] = static_cast<char>(number | returns << returns_shift);
        ++by_return_[static_cast<std::size_t>(number - 1)];
    }
    points_ += count;
    // Records, not text: no terminating zero.
    out = std::copy(shot.begin(), shot.end(), out);
    shot.clear();
    return out;
}

void move_records(char* records, std::size_t count, std::size_t record_bytes, const std::array<std::int64_t, 3>& shift)
{
    for (std::size_t r = 0; r < count; ++r)
        for (std::size_t k = 0; k < 3; ++k) {
            char* at = records + r * record_bytes + 4 * k;
            put_little_endian(at, static_cast<std::int32_t>(read_little_endian<std::int32_t>(at) - shift[k]));
        }
}

} // namespace tervox_convert::las
