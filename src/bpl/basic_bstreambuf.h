/*
 * Serves a request straight from the current area when the area covers all of it, and otherwise
 * passes it to a virtual function. The bulk fallbacks alternate between copying runs through Order
 * and moving single bits through uflow or overflow, which is where a derived buffer refills or
 * drains. Both areas start empty, so the first access already takes that path. Without overrides
 * the areas given to setg and setp are the entire stream, and running off their end yields eof or
 * a short count.
 */
#pragma once
// The bit stream buffer: a get area and a put area of bits over bytes in memory, with the
// virtual operations that a derived buffer (a file) overrides to refill and drain them.

#include "bpl/bit_pointer.h"
#include "bpl/bit_position.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <type_traits>

namespace bpl {

template <class Byte_pointer, class Order, class Int_type>
class basic_bstreambuf {
public:
    using byte_type = std::remove_pointer_t<Byte_pointer>;
    using pointer = basic_bit_pointer<byte_type>;
    using const_pointer = basic_bit_pointer<const byte_type>;
    using order_type = Order;
    using int_type = Int_type;
    using openmode = std::ios_base::openmode;
    using seekdir = std::ios_base::seekdir;

    // Lies outside the bit values 0 and 1, so a bit can be told from failure.
    static constexpr int_type eof = -1;

    virtual ~basic_bstreambuf() = default;
    // A copy would share the area pointers with the original, and both would work on the same
    // bytes.
    basic_bstreambuf(const basic_bstreambuf&) = delete;
    basic_bstreambuf& operator=(const basic_bstreambuf&) = delete;

    basic_bstreambuf* pubsetbuf(byte_type* buffer, std::size_t bytes) { return setbuf(buffer, bytes); }
    bit_position pubseekoff(std::int64_t bytes, std::int64_t bits, seekdir direction,
                            openmode which = std::ios_base::in | std::ios_base::out)
    {
        return seekoff(bytes, bits, direction, which);
    }
    bit_position pubseekpos(bit_position position, openmode which = std::ios_base::in | std::ios_base::out)
    {
        return seekpos(position, which);
    }
    int pubsync() { return sync(); }

    // Bits that can be read without blocking; -1 when none can be read at all.
    std::streamsize in_avail() { return gptr_ < egptr_ ? egptr_ - gptr_ : showmanyc(); }

    // The current bit (0 or 1) without consuming it, or eof.
    int_type sgetc() { return gptr_ < egptr_ ? bit_at(gptr_) : underflow(); }
    // The current bit, consumed, or eof.
    int_type sbumpc()
    {
        if (!(gptr_ < egptr_)) return uflow();
        const int_type bit = bit_at(gptr_);
        ++gptr_;
        return bit;
    }
    // Copies up to n bits to destination; returns the number copied.
    std::streamsize sgetn(pointer destination, std::streamsize n)
    {
        // All or nothing: a request larger than the rest of the area goes to xsgetn from its first
        // bit.
        if (n <= egptr_ - gptr_) {
            Order::copy(gptr_, destination, static_cast<std::size_t>(n));
            gptr_ += n;
            return n;
        }
        return xsgetn(destination, n);
    }

    // Stores one bit; returns it, or eof on failure.
    int_type sputc(bool bit)
    {
        if (!(pptr_ < epptr_)) return overflow(bit ? 1 : 0);
        Order::set(pptr_, bit);
        ++pptr_;
        return bit ? 1 : 0;
    }
    // Copies n bits from source; returns the number copied.
    std::streamsize sputn(const_pointer source, std::streamsize n)
    {
        if (n <= epptr_ - pptr_) {
            Order::copy(source, pptr_, static_cast<std::size_t>(n));
            pptr_ += n;
            return n;
        }
        return xsputn(source, n);
    }

    // Stores bits 0..width-1 of value (width 0..64); returns the number of bits stored.
    unsigned sputbits(std::uint64_t value, unsigned width)
    {
        // The cast keeps the comparison signed, as pointer differences are.
        if (static_cast<std::ptrdiff_t>(width) <= epptr_ - pptr_) {
            Order::deposit(pptr_, value, width);
            pptr_ += width;
            return width;
        }
        unsigned char bytes[8];
        // The value may have to be split over two areas, so it is laid out as bytes and sent
        // through the general path, which can return fewer than width bits.
        Order::pack(value, width, bytes);
        return static_cast<unsigned>(xsputn(const_pointer(bytes), width));
    }

protected:
    basic_bstreambuf() = default;

    pointer eback() const { return eback_; }
    pointer gptr() const { return gptr_; }
    pointer egptr() const { return egptr_; }
    // Unchecked: begin, current and end must be in this order and within one buffer.
    void setg(pointer begin, pointer current, pointer end)
    {
        eback_ = begin;
        gptr_ = current;
        egptr_ = end;
    }
    void gbump(std::ptrdiff_t bits) { gptr_ += bits; }

    pointer pbase() const { return pbase_; }
    pointer pptr() const { return pptr_; }
    pointer epptr() const { return epptr_; }
    // Writing restarts at begin; to start inside a byte, begin itself carries the bit offset.
    void setp(pointer begin, pointer end)
    {
        pbase_ = begin;
        pptr_ = begin;
        epptr_ = end;
    }
    void pbump(std::ptrdiff_t bits) { pptr_ += bits; }

    static int_type bit_at(pointer p) { return Order::get(p) ? 1 : 0; }

    virtual basic_bstreambuf* setbuf(byte_type*, std::size_t) { return this; }
    virtual bit_position seekoff(std::int64_t, std::int64_t, seekdir, openmode) { return bit_position::invalid(); }
    virtual bit_position seekpos(bit_position, openmode) { return bit_position::invalid(); }
    // Succeeds because memory holds the bits already.
    virtual int sync() { return 0; }
    virtual std::streamsize showmanyc() { return 0; }

    virtual std::streamsize xsgetn(pointer destination, std::streamsize n)
    {
        std::streamsize copied = 0;
        while (copied < n) {
            // For 20 bits with 12 left, 12 are copied, uflow refills and delivers the 13th, and
            // the next round copies the remaining 7 if the new area has them.
            const std::streamsize run = std::min<std::streamsize>(n - copied, egptr_ - gptr_);
            if (run > 0) {
                Order::copy(gptr_, destination, static_cast<std::size_t>(run));
                gptr_ += run;
                destination += run;
                copied += run;
                // Leaves before uflow, which would otherwise consume a bit beyond the request.
                if (copied == n) break;
            }
            const int_type bit = uflow();
            if (bit == eof) break;
            Order::set(destination, bit != 0);
            ++destination;
            ++copied;
        }
        return copied;
    }

    virtual int_type underflow() { return eof; }
    // Expects a successful underflow to leave the next bit at gptr_; an override that sets no get
    // area must replace this as well.
    virtual int_type uflow()
    {
        if (underflow() == eof) return eof;
        const int_type bit = bit_at(gptr_);
        ++gptr_;
        return bit;
    }
    virtual int_type pbackfail(int_type) { return eof; }

    virtual std::streamsize xsputn(const_pointer source, std::streamsize n)
    {
        std::streamsize copied = 0;
        while (copied < n) {
            const std::streamsize run = std::min<std::streamsize>(n - copied, epptr_ - pptr_);
            if (run > 0) {
                Order::copy(source, pptr_, static_cast<std::size_t>(run));
                pptr_ += run;
                source += run;
                copied += run;
                if (copied == n) break;
            }
            // source advances only after overflow has accepted the bit, so the count covers
            // accepted bits only.
            if (overflow(Order::get(source) ? 1 : 0) == eof) break;
            ++source;
            ++copied;
        }
        return copied;
    }

    // A fixed memory area ends here once it is full.
    virtual int_type overflow(int_type = eof) { return eof; }

private:
    pointer eback_{};
    pointer gptr_{};
    pointer egptr_{};
    pointer pbase_{};
    pointer pptr_{};
    pointer epptr_{};
};

} // namespace bpl
