#pragma once
// The input bit stream: typed extractions from a bit stream buffer, the counterpart of
// basic_obstream. An extraction on a stream that is not good adds failbit and yields 0; one
// that finds fewer bits than it needs (or a damaged code) adds failbit.

#include "bpl/basic_bstreambuf.h"
#include "bpl/basic_iobs.h"
#include "bpl/little_endian.h"

#include <cstdint>
#include <string>

namespace bpl {

template <class Order>
class basic_ibstream : public virtual basic_iobs<Order> {
public:
    using typename basic_iobs<Order>::streambuf_type;
    using seekdir = iobs_base::seekdir;

    explicit basic_ibstream(streambuf_type* buffer) { this->init(buffer); }
    ~basic_ibstream() override = default;

    // Copies up to count bits to destination; gcount() tells how many came.
    basic_ibstream& read(bit_pointer destination, std::size_t count);
    std::size_t gcount() const { return gcount_; }

    // width 1..64
    std::uint64_t read_unsigned(unsigned width);
    bool read_bool() { return read_unsigned(1) != 0; }
    double read_float(unsigned total, unsigned significand);
    double read_f64() { return read_float(64, 53); }
    double read_f32() { return read_float(32, 24); }
    std::uint64_t read_omega();
    // Characters of 8 bits up to an 8-bit 0 (not part of the text); more than max_length
    // characters add failbit.
    std::string read_text(std::size_t max_length);

    bit_position tellg();
    basic_ibstream& seekg(std::int64_t bytes, std::int64_t bits, seekdir direction);
    basic_ibstream& seekg(bit_position position) { return seekg(position.byte, position.bit, std::ios_base::beg); }

private:
    std::size_t gcount_ = 0;
};

extern template class basic_ibstream<little_endian>;

} // namespace bpl
