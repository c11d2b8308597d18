/*
 * Each insertion comes down to one or two calls on the buffer, made inside guarded, which turns
 * their outcome into state bits. Invalid widths add failbit before the buffer is touched. Floats
 * are encoded to an integer first and then take the write_unsigned path. tellp, seekp and flush
 * bypass guarded and handle the state themselves.
 */
#include "bpl/basic_obstream.h"

#include "bpl/float_bits.h"

namespace bpl {

template <class Order>
template <class Operation>
basic_obstream<Order>& basic_obstream<Order>::guarded(Operation&& operation)
{
    // A good state implies a buffer, because init and clear add badbit without one, so the
    // dereference below needs no null test.
    if (!this->good()) {
        this->setstate(iobs_base::failbit);
        return *this;
    }
    try {
        // With badbit in the exception mask this setstate throws inside the try, and the handler
        // rethrows that iobs_failure too.
        if (!operation(*this->rdbuf())) this->setstate(iobs_base::badbit);
    } catch (...) {
        this->add_badbit_quietly();
        if ((this->exceptions() & iobs_base::badbit) != 0) throw;
    }
    return *this;
}

template <class Order>
basic_obstream<Order>& basic_obstream<Order>::write(const_bit_pointer source, std::size_t count)
{
    return guarded([&](streambuf_type& buffer) {
        const auto n = static_cast<std::streamsize>(count);
        return buffer.sputn(source, n) == n;
    });
}

template <class Order>
basic_obstream<Order>& basic_obstream<Order>::write_unsigned(std::uint64_t value, unsigned width)
{
    if (width < 1 || width > 64) {
        this->setstate(iobs_base::failbit);
        return *this;
    }
    return guarded([&](streambuf_type& buffer) { return buffer.sputbits(value, width) == width; });
}

template <class Order>
basic_obstream<Order>& basic_obstream<Order>::write_float(double value, unsigned total, unsigned significand)
{
    if (!valid_float_widths(total, significand)) {
        this->setstate(iobs_base::failbit);
        return *this;
    }
    return write_unsigned(encode_float(value, total, significand), total);
}

template <class Order>
basic_obstream<Order>& basic_obstream<Order>::write_omega(std::uint64_t x)
{
    const omega_bits code = encode_omega(x);
    return guarded([&](streambuf_type& buffer) {
        if (code.count <= 64) return buffer.sputbits(code.low, code.count) == code.count;
        // The low word holds the earlier bits and goes first. For x = 2^64 - 1 the code has 78
        // bits: 64 from low, then 14 from high.
        const unsigned high = code.count - 64;
        return buffer.sputbits(code.low, 64) == 64 && buffer.sputbits(code.high, high) == high;
    });
}

template <class Order>
basic_obstream<Order>& basic_obstream<Order>::write_text(std::string_view text)
{
    static constexpr unsigned char terminator = 0;
    return guarded([&](streambuf_type& buffer) {
        // A 0 character inside the text is written like any other, so read_text would end there.
        const auto n = static_cast<std::streamsize>(text.size()) * 8;
        return buffer.sputn(const_bit_pointer(reinterpret_cast<const unsigned char*>(text.data())), n) == n &&
               buffer.sputn(const_bit_pointer(&terminator), 8) == 8;
    });
}

template <class Order>
bit_position basic_obstream<Order>::tellp()
{
    if (!this->good()) return bit_position::invalid();
    return this->rdbuf()->pubseekoff(0, 0, std::ios_base::cur, std::ios_base::out);
}

template <class Order>
basic_obstream<Order>& basic_obstream<Order>::seekp(std::int64_t bytes, std::int64_t bits, seekdir direction)
{
    // Unlike an insertion, this leaves the state unchanged.
    if (!this->good()) return *this;
    if (!this->rdbuf()->pubseekoff(bytes, bits, direction, std::ios_base::out).is_valid())
        this->setstate(iobs_base::failbit);
    return *this;
}

template <class Order>
basic_obstream<Order>& basic_obstream<Order>::flush()
{
    // Runs in any state, so the buffer may be null; then nothing happens.
    if (this->rdbuf() && this->rdbuf()->pubsync() == -1) this->setstate(iobs_base::badbit);
    return *this;
}

template class basic_obstream<little_endian>;

} // namespace bpl
