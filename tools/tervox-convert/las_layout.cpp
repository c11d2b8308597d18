#include "las_layout.h"

#include "little_endian.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace tervox_convert::las {

namespace {

// Global encoding: bit 4, the coordinate system (if one is given) as WKT, as
// record formats 6 to 10 require. Bit 0 stays clear: the times are not seconds of
// the GPS epoch (the scanner's own time, or with --pps a time of day or week).
constexpr std::uint16_t global_encoding = 1u << 4;

// Extra Bytes data types.
enum : std::uint8_t { type_ushort = 3, type_short = 4, type_ulong = 5, type_float = 9 };

struct extra_field {
    std::uint8_t type;
    const char* name;
    const char* description;
};

constexpr extra_field extra_fields[extra_bytes_fields] = {
    {type_float, "amplitude", "echo amplitude"},
    {type_float, "reflectance", "reflectance, NaN when none"},
    {type_short, "deviation", "pulse shape deviation"},
    {type_ushort, "flags", "the point's flag bits"},
    {type_float, "temperature", "radiation reading, NaN when none"},
    {type_ulong, "frame", "frame, counted from 0"},
};

class byte_writer {
public:
    explicit byte_writer(std::string& bytes) : bytes_(bytes) {}
    template <class Number>
    void number(Number value)
    {
        char room[8];
        bytes_.append(room, static_cast<std::size_t>(put_little_endian(room, value) - room));
    }
    // A text in a field of fixed size, the rest zeros.
    void text(const char* value, std::size_t size)
    {
        const std::size_t length = std::min(std::strlen(value), size);
        bytes_.append(value, length);
        bytes_.append(size - length, '\0');
    }
    void zeros(std::size_t size) { bytes_.append(size, '\0'); }
    void bytes(const std::string& value) { bytes_ += value; }

private:
    std::string& bytes_;
};

void creation_date(byte_writer& out)
{
    const std::time_t now = std::time(nullptr);
    const std::tm* utc = std::gmtime(&now);
    out.number(static_cast<std::uint16_t>(utc ? utc->tm_yday + 1 : 0));
    out.number(static_cast<std::uint16_t>(utc ? utc->tm_year + 1900 : 0));
}

void public_header(byte_writer& out, const header_values& v, std::size_t records, std::size_t record_bytes_before)
{
    out.text("LASF", 4);
    out.number(std::uint16_t{0}); // file source ID: none assigned
    out.number(global_encoding);
    out.zeros(16); // project ID
    out.number(std::uint8_t{1});
    out.number(std::uint8_t{4});
    out.text("tervox-convert", 32); // system identifier: the operation
    out.text("tervox-convert", 32);
    creation_date(out);
    out.number(static_cast<std::uint16_t>(header_bytes));
    out.number(static_cast<std::uint32_t>(header_bytes + record_bytes_before));
    out.number(static_cast<std::uint32_t>(records)); // variable length records: the Extra Bytes and those given
    out.number(static_cast<std::uint8_t>(v.compressed ? 6u | 0x80u : 6u));
    out.number(static_cast<std::uint16_t>(record_bytes));
    // The legacy counts stay 0: format 6 is no legacy format.
    out.zeros(4 + 5 * 4);
    for (int k = 0; k < 3; ++k) out.number(scale);
    for (int k = 0; k < 3; ++k) out.number(v.offset[k]);
    for (int k = 0; k < 3; ++k) {
        out.number(v.high[k]);
        out.number(v.low[k]);
    }
    out.number(std::uint64_t{0}); // waveform data packets: none
    out.number(std::uint64_t{0}); // extended variable length records: none
    out.number(std::uint32_t{0});
    out.number(v.points);
    for (const std::uint64_t count : v.points_by_return) out.number(count);
}

std::size_t bytes_of(const std::vector<variable_length_record>& records)
{
    std::size_t bytes = 0;
    for (const variable_length_record& r : records) bytes += vlr_header_bytes + r.payload.size();
    return bytes;
}

void record(byte_writer& out, const variable_length_record& r)
{
    // The record's length is a 16-bit field: more goes in an extended record after the points.
    if (r.payload.size() > 0xFFFF)
        throw std::length_error("the LAS record \"" + r.description + "\" of " + std::to_string(r.payload.size()) +
                                " bytes is longer than a variable length record can be (65535)");
    out.number(std::uint16_t{0});
    out.text(r.user_id.c_str(), 16);
    out.number(r.record_id);
    out.number(static_cast<std::uint16_t>(r.payload.size()));
    out.text(r.description.c_str(), 32);
    out.bytes(r.payload);
}

void extra_bytes_record(byte_writer& out)
{
    out.number(std::uint16_t{0});
    out.text("LASF_Spec", 16);
    out.number(std::uint16_t{4}); // record ID: Extra Bytes
    out.number(static_cast<std::uint16_t>(extra_bytes_fields * extra_bytes_descriptor_bytes));
    out.text("attributes after the core record", 32);
    for (const extra_field& f : extra_fields) {
        out.zeros(2);
        out.number(f.type);
        out.number(std::uint8_t{0}); // options: no no-data value, range, scale or offset
        out.text(f.name, 32);
        out.zeros(4 + 5 * 24);
        out.text(f.description, 32);
    }
}

} // namespace

std::string header_and_records(const header_values& values, const std::vector<variable_length_record>& before,
                               const std::vector<variable_length_record>& after)
{
    std::string bytes;
    const std::size_t records_bytes = bytes_of(before) + (point_data_offset - header_bytes) + bytes_of(after);
    bytes.reserve(header_bytes + records_bytes);
    byte_writer out(bytes);
    public_header(out, values, 1 + before.size() + after.size(), records_bytes);
    for (const variable_length_record& r : before) record(out, r);
    extra_bytes_record(out);
    for (const variable_length_record& r : after) record(out, r);
    return bytes;
}

} // namespace tervox_convert::las
