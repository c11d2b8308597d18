/*
 * Number and text reads here rest on read(), which fetches bits from the buffer and turns short
 * results and exceptions into stream state. The decoders therefore test fail() after their reads
 * and return zero or empty text instead of partial values. Bits consumed before a failure are not
 * put back.
 */
#include "bpl/basic_ibstream.h"

#include "bpl/float_bits.h"

namespace bpl {

template <class Order>
basic_ibstream<Order>& basic_ibstream<Order>::read(bit_pointer destination, std::size_t count)
{
    // Reset first so that a refused read reports 0 bits.
    gcount_ = 0;
    if (!this->good()) {
        this->setstate(iobs_base::failbit);
        return *this;
    }
    try {
        gcount_ = static_cast<std::size_t>(this->rdbuf()->sgetn(destination, static_cast<std::streamsize>(count)));
        if (gcount_ != count) this->setstate(iobs_base::failbit);
    } catch (...) {
        this->add_badbit_quietly();
        // The buffer's own exception goes on only if the caller asked for badbit exceptions;
        // otherwise the stream state alone tells.
        if ((this->exceptions() & iobs_base::badbit) != 0) throw;
    }
    return *this;
}

template <class Order>
std::uint64_t basic_ibstream<Order>::read_unsigned(unsigned width)
{
    if (width < 1 || width > 64) {
        this->setstate(iobs_base::failbit);
        return 0;
    }
    unsigned char bytes[8] = {};
    if (read(bit_pointer(bytes), width).fail()) return 0;
    return Order::unpack(bytes, width);
}

template <class Order>
double basic_ibstream<Order>::read_float(unsigned total, unsigned significand)
{
    // Checked before reading, so invalid widths consume nothing.
    if (!valid_float_widths(total, significand)) {
        this->setstate(iobs_base::failbit);
        return 0.0;
    }
    const std::uint64_t pattern = read_unsigned(total);
    return this->fail() ? 0.0 : decode_float(pattern, total, significand);
}

// The bits 1 0 1 00 0 take n from 1 to 2 to 4 and return 3; a lone 0 returns 0.
template <class Order>
std::uint64_t basic_ibstream<Order>::read_omega()
{
    // n starts at 1; after each 1 bit comes the next number, a group of n + 1 bits whose
    // leading 1 was that bit. A 0 bit ends the code with x = n - 1.
    std::uint64_t n = 1;
    bool wrapped = false; // n stands for 2^64
    for (;;) {
        const bool more = read_bool();
        if (this->fail()) return 0;
        if (!more) return n - 1;
        if (wrapped || n > 64) break; // a group longer than 65 bits: not a code of 64 bits
        const auto rest = static_cast<unsigned>(n);
        const std::uint64_t low = read_unsigned(rest);
        if (this->fail()) return 0;
        // Shifting by 64 is undefined, so 2^64 is kept as n = 0, and n - 1 then wraps to the
        // largest 64-bit value.
        if (rest == 64) {
            if (low != 0) break; // above 2^64
            n = 0;
            wrapped = true;
        } else {
            n = (std::uint64_t{1} << rest) | low;
        }
    }
    this->setstate(iobs_base::failbit);
    return 0;
}

template <class Order>
std::string basic_ibstream<Order>::read_text(std::size_t max_length)
{
    std::string text;
    for (;;) {
        const auto c = static_cast<char>(read_unsigned(8));
        if (this->fail()) return {};
        if (c == '\0') return text;
        // Tested after the terminator, so a text of exactly max_length characters is accepted.
        if (text.size() == max_length) {
            this->setstate(iobs_base::failbit);
            return {};
        }
        text.push_back(c);
    }
}

template <class Order>
bit_position basic_ibstream<Order>::tellg()
{
    if (this->fail()) return bit_position::invalid();
    return this->rdbuf()->pubseekoff(0, 0, std::ios_base::cur, std::ios_base::in);
}

template <class Order>
basic_ibstream<Order>& basic_ibstream<Order>::seekg(std::int64_t bytes, std::int64_t bits, seekdir direction)
{
    if (this->fail()) return *this;
    // An invalid result sets failbit, and later seeks then do nothing until it is cleared.
    if (!this->rdbuf()->pubseekoff(bytes, bits, direction, std::ios_base::in).is_valid())
        this->setstate(iobs_base::failbit);
    return *this;
}

template class basic_ibstream<little_endian>;

} // namespace bpl
