/*
 * Turns the text or bytes of a converted file back into numbers that tests can compare. CSV and
 * xyz text is split into lines and fields and becomes csv_point values. PLY and PCD headers are
 * parsed first, because they give the kind and size of each field; that list then drives the
 * decoding of the body into rows of doubles. Input that does not fit the expected layout mostly
 * ends in an exception, which fails the calling test. No state is kept between calls.
 */
#include "point_files.h"

#include <cstring>
#include <sstream>
#include <stdexcept>

namespace convert_test {

namespace {

// Splits at the separator; strtof reads "nan" and the shortest float forms back exactly.
std::vector<std::string> fields_of(const std::string& line, char separator)
{
    // An empty field in the middle is kept, one after a last separator is not: "a,,b" gives three
    // fields, "a,b," gives two. An empty line gives none, so the callers' field counts reject it.
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, separator)) fields.push_back(field);
    return fields;
}

// Text that is not a number gives 0 here, whereas to_u64 throws.
float to_float(const std::string& text) { return std::strtof(text.c_str(), nullptr); }
std::uint64_t to_u64(const std::string& text) { return std::stoull(text); }

// The newline that ends the last line does not produce an extra empty line, so a file of a header
// and two rows gives three lines.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// A little-endian number of the given size and kind ('F' float, 'I' signed, 'U' unsigned).
double read_number(const char* bytes, std::size_t size, char kind)
{
    std::uint64_t bits = 0;
    // Building the value by shifts makes the result independent of the host's byte order: the
    // bytes 34 12 (hex) give 0x1234. The cast to unsigned char keeps bytes from 0x80 up from
    // turning negative.
    for (std::size_t i = 0; i < size; ++i) bits |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
    if (kind == 'F' && size == 4) {
        float value;
        // The four bytes sit in the low half of `bits`; narrowing first lets memcpy copy the right
        // half on a big-endian host too.
        const auto narrow = static_cast<std::uint32_t>(bits);
        std::memcpy(&value, &narrow, 4);
        return value;
    }
    if (kind == 'F') {
        double value;
        std::memcpy(&value, &bits, 8);
        return value;
    }
    // Extends the sign: the two bytes of -2 give 0xFFFE, whose top bit is set, so all bits above
    // the 16th are filled with ones. Eight-byte values need no extension, and a shift by 64 would
    // be undefined.
    if (kind == 'I' && size < 8 && (bits >> (8 * size - 1)) != 0) bits |= ~std::uint64_t{0} << (8 * size);
    return kind == 'I' ? static_cast<double>(static_cast<std::int64_t>(bits)) : static_cast<double>(bits);
}

struct field_kind {
    std::size_t size;
    char kind;
};

// Accepts the older names and the ones with a size. An unknown type has to throw, since without
// its size the offsets of all later fields would be wrong; "property list" ends here as well.
field_kind ply_kind(const std::string& type)
{
    if (type == "char" || type == "int8") return {1, 'I'};
    if (type == "uchar" || type == "uint8") return {1, 'U'};
    if (type == "short" || type == "int16") return {2, 'I'};
    if (type == "ushort" || type == "uint16") return {2, 'U'};
    if (type == "int" || type == "int32") return {4, 'I'};
    if (type == "uint" || type == "uint32") return {4, 'U'};
    if (type == "float" || type == "float32") return {4, 'F'};
    if (type == "double" || type == "float64") return {8, 'F'};
    throw std::runtime_error("PLY property of type " + type);
}

std::vector<std::vector<double>> binary_rows(const std::string& bytes, std::size_t from,
                                             const std::vector<field_kind>& kinds)
{
    std::size_t row_bytes = 0;
    for (const field_kind& k : kinds) row_bytes += k.size;
    std::vector<std::vector<double>> rows;
    // Takes whole rows only: 30 bytes of 12-byte rows give two rows, and the last 6 are left for
    // the caller to notice through body_bytes. Without the test for 0 a header with no fields
    // would loop forever, as `at` would not advance.
    for (std::size_t at = from; row_bytes != 0 && at + row_bytes <= bytes.size(); at += row_bytes) {
        std::vector<double> row;
        std::size_t offset = at;
        for (const field_kind& k : kinds) {
            row.push_back(read_number(bytes.data() + offset, k.size, k.kind));
            offset += k.size;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace

std::vector<csv_point> parse_csv(const std::string& text, std::string& header)
{
    std::vector<std::string> lines = lines_of(text);
    if (lines.empty()) throw std::runtime_error("CSV without a header line");
    header = lines.front();
    std::vector<csv_point> points;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = fields_of(lines[i], ',');
        // The thirteenth field is the job number, which a stream of several jobs adds; with 12
        // fields `job` keeps its default of 0.
        if (f.size() != 12 && f.size() != 13)
            throw std::runtime_error("CSV line " + std::to_string(i + 1) + " has not 12 or 13 fields: " + lines[i]);
        csv_point p;
        p.x = to_float(f[0]);
        p.y = to_float(f[1]);
        p.z = to_float(f[2]);
        p.amplitude = to_float(f[3]);
        p.reflectance = to_float(f[4]);
        p.deviation = std::stoi(f[5]);
        p.flags = static_cast<unsigned>(std::stoul(f[6]));
        p.temperature = to_float(f[7]);
        p.time_ns = to_u64(f[8]);
        p.echo = static_cast<unsigned>(std::stoul(f[9]));
        p.facet = static_cast<unsigned>(std::stoul(f[10]));
        p.frame = to_u64(f[11]);
        if (f.size() == 13) p.job = static_cast<unsigned>(std::stoul(f[12]));
        points.push_back(p);
    }
    return points;
}

std::vector<csv_point> parse_xyz(const std::string& text)
{
    std::vector<csv_point> points;
    for (const std::string& line : lines_of(text)) {
        const std::vector<std::string> f = fields_of(line, ' ');
        if (f.size() != 3) throw std::runtime_error("xyz line without 3 fields: " + line);
        // Only the coordinates are filled in; the attributes keep the defaults of csv_point and
        // mean nothing for an xyz file.
        csv_point p;
        p.x = to_float(f[0]);
        p.y = to_float(f[1]);
        p.z = to_float(f[2]);
        points.push_back(p);
    }
    return points;
}

std::size_t field_table::column(const std::string& name) const
{
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return i;
    throw std::runtime_error("no field " + name);
}

field_table parse_ply(const std::string& bytes)
{
    constexpr char end_of_header[] = "end_header\n";
    const std::size_t end = bytes.find(end_of_header);
    if (end == std::string::npos) throw std::runtime_error("PLY without end_header");
    field_table table;
    // The header ends just behind the newline of "end_header", so its size is also the offset of
    // the first body byte.
    table.header = bytes.substr(0, end + std::strlen(end_of_header));
    table.body_bytes = bytes.size() - table.header.size();
    std::vector<field_kind> kinds;
    for (const std::string& line : lines_of(table.header)) {
        std::istringstream words(line);
        std::string keyword, type, name;
        words >> keyword >> type >> name;
        if (keyword != "property") {
            // Lines of a single word, such as "ply" and "end_header", have no rest and are not
            // recorded. When a keyword comes twice, the later line replaces the earlier one.
            if (keyword != "comment" && line.size() > keyword.size())
                table.declared[keyword] = line.substr(keyword.size() + 1);
            continue;
        }
        kinds.push_back(ply_kind(type));
        table.record_bytes += kinds.back().size;
        table.names.push_back(name);
        table.types.push_back(type);
    }
    table.rows = binary_rows(bytes, table.header.size(), kinds);
    return table;
}

field_table parse_pcd(const std::string& bytes)
{
    field_table table;
    std::vector<std::size_t> sizes;
    std::vector<char> kinds;
    std::size_t at = 0;
    std::string data;
    // Reads line by line only up to the DATA line, since what follows may be binary and can
    // contain newline bytes. At the end `at` is the offset of the first body byte.
    while (data.empty()) {
        const std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos) throw std::runtime_error("PCD without a DATA line");
        std::istringstream words(bytes.substr(at, end - at));
        at = end + 1;
        std::string keyword, word;
        words >> keyword;
        std::string rest;
        std::getline(words >> std::ws, rest);
        if (!keyword.empty() && keyword[0] != '#') table.declared[keyword] = rest;
        std::istringstream values(rest);
        while (values >> word) {
            if (keyword == "FIELDS") table.names.push_back(word);
            if (keyword == "SIZE") sizes.push_back(std::stoul(word));
            if (keyword == "TYPE") kinds.push_back(word[0]);
            if (keyword == "DATA") data = word;
        }
    }
    table.header = bytes.substr(0, at);
    table.body_bytes = bytes.size() - at;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // SIZE and TYPE are separate lines, joined here by position: size 2 and type U give "U2".
        // at() throws when there are fewer types than sizes.
        table.types.push_back(kinds.at(i) + std::to_string(sizes[i]));
        table.record_bytes += sizes[i];
    }
    if (data == "binary") {
        std::vector<field_kind> fields;
        for (std::size_t i = 0; i < sizes.size(); ++i) fields.push_back({sizes[i], kinds.at(i)});
        table.rows = binary_rows(bytes, at, fields);
        return table;
    }
    // An ascii body has one point a line, with the values in the order of FIELDS. A line with more
    // values than the header has sizes throws in at().
    for (const std::string& line : lines_of(bytes.substr(at))) {
        std::vector<double> row;
        const std::vector<std::string> fields = fields_of(line, ' ');
        for (std::size_t i = 0; i < fields.size(); ++i)
            // A float's shortest text reads back to that float, not to the double nearest the text.
            row.push_back(sizes.at(i) == 4 && kinds.at(i) == 'F' ? std::strtof(fields[i].c_str(), nullptr)
                                                                 : std::strtod(fields[i].c_str(), nullptr));
        table.rows.push_back(std::move(row));
    }
    return table;
}

} // namespace convert_test
