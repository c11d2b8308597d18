#pragma once
// Builds the body of any packet type from field values given by name, through the
// layout table that the library's views are made from, or from raw body words.
//
//   packet_builder p("echo");
//   p.set("range", 40000).set("amplitude", 2500).set("reflectance", -300);
//   stream.write(p);
//
// Fields are named as in the layout table; array fields take an index
// (set("laser_origin", 2, 0.1)), sequence elements an element number
// (set_element(0, "facet_distance", 0.03), set_element(0, "facet_normal", 1, 0.7)).
// A value that its field cannot hold exactly (out of range, a fraction for an
// integer, a text longer than the field) throws std::invalid_argument naming the
// packet and the field.

#include "packets/catalogue.h"
#include "packets/layout_table.h"
#include "simulator/stream_encoding.h"

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tervox_sim {

// One value for a field: an integer, a floating-point number or a text.
class field_value {
public:
    enum class kind : std::uint8_t { signed_int, unsigned_int, floating, text };

    template <std::signed_integral T>
    field_value(T v) : kind_(kind::signed_int), signed_(v)
    {}
    template <std::unsigned_integral T>
    field_value(T v) : kind_(kind::unsigned_int), unsigned_(v)
    {}
    template <std::floating_point T>
    field_value(T v) : kind_(kind::floating), floating_(static_cast<double>(v))
    {}
    field_value(std::string_view t) : kind_(kind::text), text_(t) {}
    field_value(const char* t) : kind_(kind::text), text_(t) {}

    kind value_kind() const { return kind_; }
    std::int64_t as_signed() const { return signed_; }
    std::uint64_t as_unsigned() const { return unsigned_; }
    double as_double() const { return floating_; }
    std::string_view as_text() const { return text_; }
    std::string describe() const;

private:
    kind kind_;
    std::int64_t signed_ = 0;
    std::uint64_t unsigned_ = 0;
    double floating_ = 0.0;
    std::string_view text_;
};

class packet_builder {
public:
    // A packet of a catalogue type (index from 1), or by its catalogue name;
    // an unknown name throws std::invalid_argument. The body starts zeroed, as long
    // as the type's fixed part, with an empty sequence.
    explicit packet_builder(unsigned type_index);
    explicit packet_builder(std::string_view type_name);

    packet_builder& set(std::string_view field, field_value v);
    packet_builder& set(std::string_view field, std::size_t index, field_value v); // array element
    // A field of sequence element k; the sequence grows to hold element k.
    packet_builder& set_element(std::size_t k, std::string_view field, field_value v);
    packet_builder& set_element(std::size_t k, std::string_view field, std::size_t index, field_value v);
    // Sets the number of sequence elements (new elements are zero).
    packet_builder& resize_sequence(std::size_t elements);
    // Replaces the whole body by these words (any length).
    packet_builder& raw_body(std::span<const word> body);
    // The (id, version) that a long header carries; the catalogue's pair by default.
    // Any pair may be set, for a version newer than the catalogue knows or an unknown id.
    packet_builder& set_id_version(tessel::id_version iv);

    unsigned type_index() const { return type_index_; }
    tessel::id_version id_version() const { return id_version_; }
    std::span<const word> body() const { return body_; }
    std::size_t sequence_size() const { return sequence_size_; }

private:
    const tessel::field_layout& find(std::string_view field, bool in_element) const;
    void put(const tessel::field_layout& f, std::size_t bit, std::size_t index, const field_value& v);
    [[noreturn]] void refuse(const tessel::field_layout& f, const field_value& v, std::string_view why) const;

    unsigned type_index_;
    tessel::id_version id_version_;
    const tessel::packet_layout* layout_;
    std::vector<word> body_;
    std::size_t sequence_size_ = 0;
};

} // namespace tervox_sim
