#pragma once
// A bit stream buffer on a file: a byte buffer (512 bytes unless setbuf gave another) that holds
// either file content being read or bits not yet written, over a standard byte file buffer.

#include "bpl/basic_bstreambuf.h"
#include "bpl/little_endian.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

namespace bpl {

template <class Order>
class basic_bfilebuf : public basic_bstreambuf<unsigned char*, Order, int> {
    using base = basic_bstreambuf<unsigned char*, Order, int>;

public:
    using typename base::const_pointer;
    using typename base::int_type;
    using typename base::openmode;
    using typename base::pointer;
    using typename base::seekdir;
    using base::eof;

    static constexpr std::size_t default_buffer_bytes = 512;

    basic_bfilebuf() = default;
    ~basic_bfilebuf() override;

    // Opens the file (its path UTF-8 text) in binary mode, shared with other readers and writers. Accepted modes
    // (of the bits in, out, app, trunc): in; out, app, out|app, out|trunc, in|out|trunc (all
    // opened as in|out|trunc); in|out, in|app, in|out|app (opened as in|out). Returns null for
    // any other mode, when the file cannot be opened, or when a file is already open.
    basic_bfilebuf* open(const std::string& path, openmode mode);
    // Writes out what is buffered and closes the file; null when either step fails or when no
    // file was open.
    basic_bfilebuf* close();
    bool is_open() const { return file_.is_open(); }

    // The mode that the file was opened with (after the mapping above), 0 when closed.
    openmode opened_mode() const { return mode_; }

protected:
    base* setbuf(unsigned char* buffer, std::size_t bytes) override;
    bit_position seekoff(std::int64_t bytes, std::int64_t bits, seekdir direction, openmode which) override;
    bit_position seekpos(bit_position position, openmode which) override;
    int sync() override;
    std::streamsize showmanyc() override;
    int_type underflow() override;
    int_type overflow(int_type bit = eof) override;

private:
    bool readable() const { return (mode_ & std::ios_base::in) != 0; }
    bool writable() const { return (mode_ & std::ios_base::out) != 0; }

    // The position of the current bit: the buffer's file position plus the bits used so far.
    bit_position current_position() const;
    // The state of a file just opened or closed: at its start, neither reading nor writing.
    void start_afresh();
    void drop_get_area();
    bool enter_writing();
    bool write_complete_bytes();
    bool write_partial_byte();
    bool seek_file(std::int64_t byte);
    int read_file_byte(std::int64_t byte);

    openmode mode_{};
    std::filebuf file_;
    std::unique_ptr<unsigned char[]> own_buffer_;
    unsigned char* buffer_ = nullptr;
    std::size_t buffer_bits_ = 0;
    // Invariant: byte 0 of the buffer holds the file byte position_.byte; the get area (reading)
    // or the put area (writing) begins at bit position_.bit of it.
    bit_position position_{};
    bool reading_ = false;
    bool writing_ = false;
    // Where the byte file buffer stands after our last write to it, -1 when unknown; lets
    // sequential writes skip the seek.
    std::int64_t written_up_to_ = -1;
};

extern template class basic_bfilebuf<little_endian>;

} // namespace bpl
