/*
 * Decodes a LAS file held in a string into a las_file, so that tests can compare single fields.
 * parse_las reads the header at fixed offsets, then the variable length records that follow it,
 * and from these or from a fixed list gets the layout of the attributes behind each core record.
 * With that layout it walks the point records. Nearly every read goes through at, which throws
 * when the bytes end too early. Point format 1 has a layout of its own; any other format is read
 * as format 6.
 */
#include "las_file.h"

#include <cstring>
#include <stdexcept>

namespace convert_test {

namespace {

// Copies the value out instead of casting the pointer, because many LAS fields are unaligned, such
// as the 32-bit count at byte 107. Four bytes at offset 98 of a 100-byte string would end at 102,
// so that read throws.
template <class T>
T at(const std::string& bytes, std::size_t offset)
{
    if (offset + sizeof(T) > bytes.size()) throw std::runtime_error("LAS file cut at byte " + std::to_string(offset));
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value); // the tests run on little-endian machines
    return value;
}

// Holds no offset: a field's place in the record follows from the sizes of the fields before it,
// so the order of the vector matters.
struct extra_field {
    std::string name;
    unsigned type;
};

std::size_t size_of_type(unsigned type)
{
    // Indexed by the Extra Bytes data type: 1 to 8 are the integers, unsigned before signed at
    // each width, 9 is float and 10 is double.
    static const std::size_t sizes[] = {0, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8};
    if (type == 0 || type > 10) throw std::runtime_error("Extra Bytes type " + std::to_string(type));
    return sizes[type];
}

// Widens every type to double so that one map can hold them all. 64-bit integers above 2^53 may be
// rounded.
double extra_value(const std::string& bytes, std::size_t offset, unsigned type)
{
    switch (type) {
    case 1:
        return at<std::uint8_t>(bytes, offset);
    case 2:
        return at<std::int8_t>(bytes, offset);
    case 3:
        return at<std::uint16_t>(bytes, offset);
    case 4:
        return at<std::int16_t>(bytes, offset);
    case 5:
        return at<std::uint32_t>(bytes, offset);
    case 6:
        return at<std::int32_t>(bytes, offset);
    case 7:
        return static_cast<double>(at<std::uint64_t>(bytes, offset));
    case 8:
        return static_cast<double>(at<std::int64_t>(bytes, offset));
    case 9:
        return at<float>(bytes, offset);
    // Type 10 comes here, and so would an unknown type; parse_las then calls size_of_type for the
    // same field, which throws for those.
    default:
        return at<double>(bytes, offset);
    }
}

std::vector<las_vlr> variable_length_records(const std::string& bytes, std::size_t from, std::uint32_t records)
{
    std::vector<las_vlr> vlrs;
    for (std::uint32_t r = 0; r < records; ++r) {
        const auto length = at<std::uint16_t>(bytes, from + 20);
        // Checked before substr, which would otherwise return a shortened payload without
        // complaint.
        if (from + 54 + length > bytes.size())
            throw std::runtime_error("LAS record cut at byte " + std::to_string(from));
        // c_str() ends the name at its first null and so drops the padding; a name that fills all
        // 16 characters stays whole.
        vlrs.push_back(
            {bytes.substr(from + 2, 16).c_str(), at<std::uint16_t>(bytes, from + 18), bytes.substr(from + 54, length)});
        // A record is a 54-byte header and its payload: from 375, one with a payload of 192 bytes
        // leads on to 621.
        from += 54 + std::size_t{length};
    }
    return vlrs;
}

std::vector<extra_field> extra_fields(const std::vector<las_vlr>& vlrs)
{
    // Each field is described by 192 bytes, with its type at byte 2 and its name from byte 4. An
    // incomplete description at the end is ignored: 400 bytes give two fields.
    std::vector<extra_field> fields;
    for (const las_vlr& v : vlrs)
        if (v.user == "LASF_Spec" && v.id == 4)
            for (std::size_t d = 0; d + 192 <= v.payload.size(); d += 192)
                fields.push_back({v.payload.substr(d + 4, 32).c_str(), at<std::uint8_t>(v.payload, d + 2)});
    return fields;
}

// The attributes after a record format 1 core record, as the README lays them out.
const std::vector<extra_field> attributes_after_format1 = {{"amplitude", 9}, {"reflectance", 9}, {"deviation", 4},
                                                           {"flags", 3},     {"temperature", 9}, {"frame", 5}};

} // namespace

las_file parse_las(const std::string& bytes)
{
    las_file f;
    f.signature = bytes.substr(0, 4);
    f.global_encoding = at<std::uint16_t>(bytes, 6);
    f.version_major = at<std::uint8_t>(bytes, 24);
    f.version_minor = at<std::uint8_t>(bytes, 25);
    f.header_size = at<std::uint16_t>(bytes, 94);
    f.point_offset = at<std::uint32_t>(bytes, 96);
    f.vlr_count = at<std::uint32_t>(bytes, 100);
    f.point_format = at<std::uint8_t>(bytes, 104);
    f.record_length = at<std::uint16_t>(bytes, 105);
    f.legacy_points = at<std::uint32_t>(bytes, 107);
    // The bounds alternate, high before low for each axis: x has its high at 179 and its low at
    // 187, and y follows at 195 and 203.
    for (int k = 0; k < 3; ++k) {
        f.scale[k] = at<double>(bytes, 131 + 8 * k);
        f.offset[k] = at<double>(bytes, 155 + 8 * k);
        f.high[k] = at<double>(bytes, 179 + 16 * k);
        f.low[k] = at<double>(bytes, 187 + 16 * k);
    }
    const bool format1 = f.point_format == 1;
    if (format1) {
        f.points = f.legacy_points;
        // Format 1 counts only five returns; the other ten entries stay zero.
        for (std::size_t r = 0; r < 5; ++r) f.points_by_return[r] = at<std::uint32_t>(bytes, 111 + 4 * r);
    } else {
        f.points = at<std::uint64_t>(bytes, 247);
        for (std::size_t r = 0; r < 15; ++r) f.points_by_return[r] = at<std::uint64_t>(bytes, 255 + 8 * r);
    }
    f.vlrs = variable_length_records(bytes, f.header_size, f.vlr_count);
    const std::vector<extra_field> fields = format1 ? attributes_after_format1 : extra_fields(f.vlrs);
    for (const extra_field& field : fields) f.extra_names.push_back(field.name);
    // Runs to the end of the bytes rather than for f.points records, so that a test can hold the
    // header's count against the records found. A rest shorter than one record is not read.
    for (std::size_t r = f.point_offset; r + f.record_length <= bytes.size(); r += f.record_length) {
        las_point p;
        // Coordinates are stored as integers: with scale 0.001 and offset 100, a stored 2500 is
        // 102.5.
        p.x = at<std::int32_t>(bytes, r) * f.scale[0] + f.offset[0];
        p.y = at<std::int32_t>(bytes, r + 4) * f.scale[1] + f.offset[1];
        p.z = at<std::int32_t>(bytes, r + 8) * f.scale[2] + f.offset[2];
        p.intensity = at<std::uint16_t>(bytes, r + 12);
        const unsigned returns = at<std::uint8_t>(bytes, r + 14), flags = at<std::uint8_t>(bytes, r + 15);
        if (format1) {
            // Return number in bits 0-2, number of returns in 3-5; the classification's
            // bit 5 is the synthetic flag, which format 6 keeps in its flags' bit 0.
            p.return_number = returns & 0x7u;
            p.number_of_returns = (returns >> 3) & 0x7u;
            // Format 1 packs class and flags into one byte: 0x22 is class 2 with flags 1.
            p.classification = flags & 0x1Fu;
            p.classification_flags = (flags >> 5) & 0x7u;
            p.user_data = at<std::uint8_t>(bytes, r + 17);
            p.point_source = at<std::uint16_t>(bytes, r + 18);
            p.gps_time = at<double>(bytes, r + 20);
        } else {
            // Format 6 gives each count four bits: 0x21 is return 1 of 2.
            p.return_number = returns & 0xFu;
            p.number_of_returns = returns >> 4;
            p.classification_flags = flags & 0xFu;
            p.scanner_channel = (flags >> 4) & 0x3u;
            p.classification = at<std::uint8_t>(bytes, r + 16);
            p.user_data = at<std::uint8_t>(bytes, r + 17);
            p.point_source = at<std::uint16_t>(bytes, r + 20);
            p.gps_time = at<double>(bytes, r + 22);
        }
        // The attributes begin right after the core record, which has 28 bytes in format 1 and 30
        // in format 6.
        std::size_t offset = r + (format1 ? 28 : 30);
        for (const extra_field& field : fields) {
            p.extra[field.name] = extra_value(bytes, offset, field.type);
            offset += size_of_type(field.type);
        }
        f.records.push_back(std::move(p));
    }
    return f;
}

} // namespace convert_test
