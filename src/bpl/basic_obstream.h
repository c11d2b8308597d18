#pragma once
// The output bit stream: typed insertions into a bit stream buffer, tellp and seekp.
// Every insertion first checks the state: a stream that is not good adds failbit and writes
// nothing; a short write adds badbit; an exception from the buffer adds badbit and is rethrown
// when badbit is in the exception mask.

#include "bpl/basic_bstreambuf.h"
#include "bpl/basic_iobs.h"
#include "bpl/insertions.h"
#include "bpl/little_endian.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace bpl {

template <class Order>
class basic_obstream : public virtual basic_iobs<Order> {
public:
    using typename basic_iobs<Order>::streambuf_type;
    using seekdir = iobs_base::seekdir;

    explicit basic_obstream(streambuf_type* buffer) { this->init(buffer); }
    ~basic_obstream() override = default;

    basic_obstream& write(const_bit_pointer source, std::size_t count);
    // Bits 0..width-1 of value; a width outside 1..64 adds failbit.
    basic_obstream& write_unsigned(std::uint64_t value, unsigned width);
    // Widths that do not form a float (see float_bits.h) add failbit.
    basic_obstream& write_float(double value, unsigned total, unsigned significand);
    basic_obstream& write_omega(std::uint64_t x);
    // Each character as 8 bits, then an 8-bit 0.
    basic_obstream& write_text(std::string_view text);

    basic_obstream& operator<<(const raw_bits& r) { return write(r.source, r.count); }
    basic_obstream& operator<<(const integer_bits& b) { return write_unsigned(b.value, b.width); }
    basic_obstream& operator<<(const float_bits& f) { return write_float(f.value, f.total, f.significand); }
    basic_obstream& operator<<(const omega_code& c) { return write_omega(c.value); }
    basic_obstream& operator<<(bool b) { return write_unsigned(b ? 1 : 0, 1); }
    basic_obstream& operator<<(unsigned char byte) { return write_unsigned(byte, 8); }
    basic_obstream& operator<<(char c) { return write_unsigned(static_cast<unsigned char>(c), 8); }
    basic_obstream& operator<<(const char* text)
    {
        return write_text(text ? std::string_view(text) : std::string_view());
    }
    basic_obstream& operator<<(const std::string& text) { return write_text(text); }

    // The position of the next bit; the invalid position when the state is not good.
    bit_position tellp();
    // Moves the next bit's position (only when the state is good); failing adds failbit.
    basic_obstream& seekp(std::int64_t bytes, std::int64_t bits, seekdir direction);
    basic_obstream& seekp(bit_position position) { return seekp(position.byte, position.bit, std::ios_base::beg); }
    // Hands buffered bits to the buffer's destination; failing adds badbit.
    basic_obstream& flush();

private:
    template <class Operation>
    basic_obstream& guarded(Operation&& operation);
};

extern template class basic_obstream<little_endian>;

} // namespace bpl
