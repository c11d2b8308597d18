#include "las_layout.h"

#include "little_endian.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string_view>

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

bool is_version_1_2(const settings& s) { return s.minor_version == 2; }

std::size_t crs_record_bytes(const settings& s)
{
    return s.crs_wkt.empty() ? 0 : vlr_header_bytes + s.crs_wkt.size() + 1;
}

std::uint32_t record_count(const settings& s) { return (is_version_1_2(s) ? 0u : 1u) + (s.crs_wkt.empty() ? 0u : 1u); }

// Records besides those of the settings: how many, and their bytes.
struct more_records {
    std::size_t count = 0, bytes = 0;
    bool compressed = false;
};

// The fields that the two versions' headers share, up to the counts of points.
void header_start(byte_writer& out, const settings& s, const more_records& more)
{
    const bool v12 = is_version_1_2(s);
    out.text("LASF", 4);
    out.number(std::uint16_t{0}); // file source ID: none assigned
    // LAS 1.2 defines bit 0 alone; its coordinate systems are GeoTIFF keys, never WKT.
    out.number(v12 ? std::uint16_t{0} : global_encoding);
    out.zeros(16); // project ID
    out.number(std::uint8_t{1});
    out.number(static_cast<std::uint8_t>(s.minor_version));
    out.text("tervox-convert", 32); // system identifier: the operation
    out.text("tervox-convert", 32);
    creation_date(out);
    out.number(static_cast<std::uint16_t>(v12 ? format1::header_bytes : header_bytes));
    out.number(static_cast<std::uint32_t>(point_data_offset_of(s) + more.bytes));
    out.number(static_cast<std::uint32_t>(record_count(s) + more.count));
    out.number(static_cast<std::uint8_t>((v12 ? 1u : 6u) | (more.compressed ? 0x80u : 0u)));
    out.number(static_cast<std::uint16_t>(record_bytes_of(s)));
}

void scales_offsets_bounds(byte_writer& out, const header_values& v)
{
    for (int k = 0; k < 3; ++k) out.number(v.settings.scale);
    for (int k = 0; k < 3; ++k) out.number(v.offset[k]);
    for (int k = 0; k < 3; ++k) {
        out.number(v.high[k]);
        out.number(v.low[k]);
    }
}

void public_header(byte_writer& out, const header_values& v, const more_records& more)
{
    header_start(out, v.settings, more);
    if (is_version_1_2(v.settings)) {
        out.number(static_cast<std::uint32_t>(v.points)); // the writer refuses more
        for (std::size_t r = 0; r < format1::legacy_returns; ++r)
            out.number(static_cast<std::uint32_t>(v.points_by_return[r]));
        scales_offsets_bounds(out, v);
        return;
    }
    // The legacy counts stay 0: format 6 is no legacy format.
    out.zeros(4 + 5 * 4);
    scales_offsets_bounds(out, v);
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

void crs_record(byte_writer& out, const std::string& wkt)
{
    out.number(std::uint16_t{0});
    out.text("LASF_Projection", 16);
    out.number(std::uint16_t{2112}); // OGC coordinate system WKT
    out.number(static_cast<std::uint16_t>(wkt.size() + 1));
    out.text("OGC WKT coordinate system", 32);
    out.text(wkt.c_str(), wkt.size());
    out.zeros(1);
}

// The keywords that open a coordinate system in either WKT edition.
constexpr std::string_view crs_keywords[] = {
    "PROJCS",      "GEOGCS",        "GEOCCS",       "COMPD_CS",       "VERT_CS",       "LOCAL_CS",
    "FITTED_CS",   "PROJCRS",       "PROJECTEDCRS", "GEOGCRS",        "GEOGRAPHICCRS", "GEODCRS",
    "GEODETICCRS", "VERTCRS",       "VERTICALCRS",  "COMPOUNDCRS",    "ENGCRS",        "ENGINEERINGCRS",
    "BOUNDCRS",    "PARAMETRICCRS", "TIMECRS",      "DERIVEDPROJCRS",
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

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

std::size_t record_bytes_of(const settings& s) { return is_version_1_2(s) ? format1::record_bytes : record_bytes; }

std::size_t point_data_offset_of(const settings& s)
{
    if (is_version_1_2(s)) return format1::header_bytes + crs_record_bytes(s);
    return point_data_offset + crs_record_bytes(s);
}

int max_returns_of(const settings& s) { return is_version_1_2(s) ? format1::max_returns : max_returns; }

std::string header_and_records(const header_values& values, const std::vector<variable_length_record>& before,
                               const std::vector<variable_length_record>& after)
{
    const more_records more{before.size() + after.size(), bytes_of(before) + bytes_of(after), values.compressed};
    std::string bytes;
    bytes.reserve(point_data_offset_of(values.settings) + more.bytes);
    byte_writer out(bytes);
    public_header(out, values, more);
    for (const variable_length_record& r : before) record(out, r);
    if (!is_version_1_2(values.settings)) extra_bytes_record(out);
    if (!values.settings.crs_wkt.empty()) crs_record(out, values.settings.crs_wkt);
    for (const variable_length_record& r : after) record(out, r);
    return bytes;
}

std::string wkt_problem(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && is_blank(text[at])) ++at;
    std::size_t end = text.size();
    while (end > at && is_blank(text[end - 1])) --end;
    const std::string_view wkt = text.substr(at, end - at);
    if (wkt.empty()) return "it is empty";
    if (wkt.size() > most_wkt_bytes) return "it is longer than a LAS record holds (65534 bytes)";
    const std::size_t bracket = wkt.find_first_of("[(");
    std::string keyword(wkt.substr(0, bracket));
    while (!keyword.empty() && is_blank(keyword.back())) keyword.pop_back();
    for (char& c : keyword) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    bool known = false;
    for (const std::string_view k : crs_keywords) known = known || keyword == k;
    if (bracket == std::string_view::npos || !known)
        return "it does not open with a coordinate system keyword and its bracket (such as PROJCS[, GEOGCS[, "
               "PROJCRS[ or GEOGCRS[)";
    std::string open; // the brackets not yet closed, innermost last
    bool quoted = false;
    for (std::size_t i = bracket; i < wkt.size(); ++i) {
        const char c = wkt[i];
        if (c == '\0') return "it holds a zero byte";
        if (quoted) {
            quoted = c != '"'; // a doubled quote inside a text closes and opens it again
            continue;
        }
        if (c == '"') {
            quoted = true;
        } else if (c == '[' || c == '(') {
            open += c;
        } else if (c == ']' || c == ')') {
            if (open.empty() || open.back() != (c == ']' ? '[' : '('))
                return "its brackets do not pair (at character " + std::to_string(at + i + 1) + ")";
            open.pop_back();
            if (open.empty() && i + 1 != wkt.size())
                return "text follows the closing bracket (at character " + std::to_string(at + i + 2) + ")";
        }
    }
    if (quoted) return "a quoted text is not closed";
    if (!open.empty()) return "a bracket is not closed";
    return {};
}

} // namespace tervox_convert::las
