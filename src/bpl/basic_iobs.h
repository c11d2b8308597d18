#pragma once
// Stream state shared by the bit streams: state bits, exception mask, the (not owned) buffer.

#include "bpl/iobs_base.h"

namespace bpl {

template <class Byte_pointer, class Order, class Int_type>
class basic_bstreambuf;

template <class Order>
class basic_iobs : public iobs_base {
public:
    using streambuf_type = basic_bstreambuf<unsigned char*, Order, int>;

    virtual ~basic_iobs() = default;
    basic_iobs(const basic_iobs&) = delete;
    basic_iobs& operator=(const basic_iobs&) = delete;

    iostate rdstate() const { return state_; }
    bool good() const { return state_ == goodbit; }
    bool fail() const { return (state_ & (failbit | badbit)) != 0; }
    bool bad() const { return (state_ & badbit) != 0; }
    explicit operator bool() const { return !fail(); }

    // The state becomes the argument (plus badbit without a buffer); bits that are also in the
    // exception mask throw.
    void clear(iostate state = goodbit)
    {
        state_ = buffer_ ? state : state | badbit;
        if ((state_ & exceptions_) != 0) throw iobs_failure("basic_iobs::clear");
    }
    void setstate(iostate bits) { clear(state_ | bits); }

    iostate exceptions() const { return exceptions_; }
    void exceptions(iostate mask)
    {
        exceptions_ = mask;
        clear(state_);
    }

    streambuf_type* rdbuf() const { return buffer_; }
    streambuf_type* rdbuf(streambuf_type* buffer)
    {
        streambuf_type* previous = buffer_;
        buffer_ = buffer;
        clear();
        return previous;
    }

protected:
    basic_iobs() = default;

    void init(streambuf_type* buffer)
    {
        buffer_ = buffer;
        exceptions_ = goodbit;
        state_ = buffer ? goodbit : badbit;
    }

    // After an exception from the buffer: badbit without throwing, so that the caller can
    // rethrow the original exception.
    void add_badbit_quietly() { state_ |= badbit; }

private:
    iostate exceptions_ = goodbit;
    iostate state_ = badbit;
    streambuf_type* buffer_ = nullptr;
};

} // namespace bpl
