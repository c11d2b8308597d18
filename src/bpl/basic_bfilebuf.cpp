/*
 * Moves single bits between a stream and a file through a small byte buffer, which serves as get
 * area or as put area but not as both at once. position_ is the file position of the area's first
 * bit, so the current position is that plus the bits used. Reading starts in underflow and writing
 * in overflow, and each refuses while the other is under way, until sync or a seek (other than a
 * query of the current position) ends it. After that a seek only sets position_; the byte file is
 * positioned when bytes are next read or written.
 */
#include "bpl/basic_bfilebuf.h"

#include "base/utf8_path.h"

#include <optional>
#include <stdexcept>

namespace bpl {
namespace {

using std::ios_base;

// The mode a requested mode opens the file with; none for modes that are refused.
std::optional<ios_base::openmode> file_mode(ios_base::openmode requested)
{
    const auto in = ios_base::in, out = ios_base::out, app = ios_base::app, trunc = ios_base::trunc;
    const auto m = requested & (in | out | app | trunc);
    if (m == in) return in;
    // Requests for output alone also get in, because enter_writing and write_partial_byte read
    // bytes back to keep the neighbouring bits.
    if (m == out || m == app || m == (out | app) || m == (out | trunc) || m == (in | out | trunc))
        return in | out | trunc;
    if (m == (in | out) || m == (in | app) || m == (in | out | app)) return in | out;
    return std::nullopt;
}

} // namespace

// The byte file buffer would close its file by itself, but it knows nothing of the bits still in
// buffer_; close() writes those out.
template <class Order>
basic_bfilebuf<Order>::~basic_bfilebuf()
{
    try {
        close();
    } catch (...) {
        // A destructor reports nothing; close() on its own reports failures.
    }
}

template <class Order>
void basic_bfilebuf<Order>::start_afresh()
{
    position_ = {};
    reading_ = false;
    writing_ = false;
    written_up_to_ = -1;
    this->setg({}, {}, {});
    this->setp({}, {});
}

template <class Order>
basic_bfilebuf<Order>* basic_bfilebuf<Order>::open(const std::string& path, openmode mode)
{
    if (is_open()) return nullptr;
    const auto mapped = file_mode(mode);
    if (!mapped) return nullptr;
    if (!file_.open(tessel::utf8_path_or_empty(path), *mapped | std::ios_base::binary)) return nullptr;
    // A buffer from an earlier setbuf or open is kept.
    if (!buffer_) {
        own_buffer_ = std::make_unique<unsigned char[]>(default_buffer_bytes);
        buffer_ = own_buffer_.get();
        buffer_bits_ = default_buffer_bytes * 8;
    }
    mode_ = *mapped;
    start_afresh();
    return this;
}

template <class Order>
basic_bfilebuf<Order>* basic_bfilebuf<Order>::close()
{
    if (!is_open()) return nullptr;
    // Pending bits must go out before the file closes. If that fails, the file is closed all the
    // same and the result is null.
    bool ok = sync() != -1;
    if (!file_.close()) ok = false;
    mode_ = {};
    start_afresh();
    return ok ? this : nullptr;
}

// A caller's buffer is not owned and must outlive its use here. Null or zero bytes selects one
// byte of own storage, so bits go out at most 8 at a time. The call changes nothing while a file
// is open, as the get or put area may point into the present buffer.
template <class Order>
auto basic_bfilebuf<Order>::setbuf(unsigned char* buffer, std::size_t bytes) -> base*
{
    if (is_open()) return this;
    if (buffer && bytes > 0) {
        own_buffer_.reset();
        buffer_ = buffer;
        // The limit keeps the count of bits from overflowing.
        buffer_bits_ = std::min<std::size_t>(bytes, SIZE_MAX / 8) * 8;
    } else {
        own_buffer_ = std::make_unique<unsigned char[]>(1);
        buffer_ = own_buffer_.get();
        buffer_bits_ = 8;
    }
    return this;
}

// With position_ at byte 10, bit 3 and 7 bits used, the 10 bits carry over to byte 11, bit 2.
template <class Order>
bit_position basic_bfilebuf<Order>::current_position() const
{
    if (reading_) return position_.advanced(0, this->gptr() - this->eback());
    if (writing_) return position_.advanced(0, this->pptr() - this->pbase());
    return position_;
}

template <class Order>
bit_position basic_bfilebuf<Order>::seekoff(std::int64_t bytes, std::int64_t bits, seekdir direction, openmode)
{
    if (!is_open()) return bit_position::invalid();
    // Asking for the current position moves nothing, so nothing has to be written out.
    if (direction == std::ios_base::cur && bytes == 0 && bits == 0) return current_position();
    if (sync() == -1) return bit_position::invalid();
    // Negative bits borrow from the byte offset: 2 bytes and -3 bits from the beginning give byte
    // 1, bit 5.
    bit_position target;
    if (direction == std::ios_base::beg)
        target = bit_position{}.advanced(bytes, bits);
    else if (direction == std::ios_base::cur)
        target = position_.advanced(bytes, bits);
    else
        throw std::runtime_error("unsupported seek operation");
    if (target.byte < 0) return bit_position::invalid();
    position_ = target;
    return target;
}

template <class Order>
bit_position basic_bfilebuf<Order>::seekpos(bit_position position, openmode which)
{
    return seekoff(position.byte, position.bit, std::ios_base::beg, which);
}

template <class Order>
int basic_bfilebuf<Order>::sync()
{
    int result = 0;
    if (writing_ && overflow(eof) == eof) result = -1;
    if (reading_) {
        // The bits read so far are counted from the get area, so this must come before it is
        // dropped.
        position_ = current_position();
        drop_get_area();
    }
    return result;
}

template <class Order>
std::streamsize basic_bfilebuf<Order>::showmanyc()
{
    if (!is_open() || !readable()) return -1;
    std::streamsize bits = reading_ ? this->egptr() - this->gptr() : 0;
    const std::streamsize bytes = file_.in_avail();
    if (bytes > 0) bits += 8 * bytes;
    return bits;
}

template <class Order>
void basic_bfilebuf<Order>::drop_get_area()
{
    reading_ = false;
    this->setg({}, {}, {});
}

template <class Order>
auto basic_bfilebuf<Order>::underflow() -> int_type
{
    if (!readable() || writing_) return eof;
    if (reading_ && this->gptr() < this->egptr()) return this->bit_at(this->gptr());
    // position_ moves past the used-up area before the refill: 4093 bits read from byte 0, bit 3
    // end at byte 512, bit 0. If the refill fails, a later call tries again from there.
    position_ = current_position();
    drop_get_area();
    if (!seek_file(position_.byte)) return eof;
    const auto got = file_.sgetn(reinterpret_cast<char*>(buffer_), static_cast<std::streamsize>(buffer_bits_ / 8));
    if (got <= 0) return eof;
    const pointer start(buffer_, position_.bit);
    this->setg(start, start, pointer(buffer_) + static_cast<std::ptrdiff_t>(got) * 8);
    reading_ = true;
    return this->bit_at(this->gptr());
}

template <class Order>
auto basic_bfilebuf<Order>::overflow(int_type bit) -> int_type
{
    if (!writable() || reading_) return eof;
    if (bit == eof) {
        if (!writing_) return 0;
        // Taken before write_complete_bytes, which restarts the put area at the put position and
        // so makes this difference 0.
        const bool pending = this->pptr() - this->pbase() > 0;
        const bool ok = write_complete_bytes() && (!pending || write_partial_byte());
        writing_ = false;
        this->setp({}, {});
        return ok ? 0 : eof;
    }
    if (!writing_ && !enter_writing()) return eof;
    if (!(this->pptr() < this->epptr()) && !write_complete_bytes()) {
        // A failed write drops the buffered bits and leaves position_ at the first of them.
        writing_ = false;
        this->setp({}, {});
        return eof;
    }
    Order::set(this->pptr(), bit != 0);
    this->pbump(1);
    return bit;
}

template <class Order>
bool basic_bfilebuf<Order>::enter_writing()
{
    // The bits of the first byte below the start position belong to the file and must survive.
    buffer_[0] = 0;
    // When no byte can be read there, as past the end of the file, the bits below the start stay
    // 0.
    if (position_.bit != 0) {
        const int existing = read_file_byte(position_.byte);
        if (existing != std::char_traits<char>::eof()) buffer_[0] = static_cast<unsigned char>(existing);
    }
    this->setp(pointer(buffer_, position_.bit), pointer(buffer_) + static_cast<std::ptrdiff_t>(buffer_bits_));
    writing_ = true;
    return true;
}

// Writes the bytes of the put area that are complete; a partial last byte moves to the start
// of the buffer and begins the next put area.
template <class Order>
bool basic_bfilebuf<Order>::write_complete_bytes()
{
    // 20 bits put from byte 0, bit 0 make complete 2 and tail 4: two bytes go out, the third moves
    // to the front, and position_ becomes byte 2, bit 4.
    const auto complete = static_cast<std::size_t>(this->pptr().byte - buffer_);
    const unsigned tail = this->pptr().bit;
    if (complete > 0) {
        if (written_up_to_ != position_.byte && !seek_file(position_.byte)) return false;
        const auto count = static_cast<std::streamsize>(complete);
        if (file_.sputn(reinterpret_cast<const char*>(buffer_), count) != count) {
            written_up_to_ = -1;
            return false;
        }
        written_up_to_ = position_.byte + count;
        // With a full buffer, complete is one past its last byte, but tail is then 0 and nothing
        // is read there.
        if (tail != 0) buffer_[0] = buffer_[complete];
    }
    position_ = {position_.byte + static_cast<std::int64_t>(complete), tail};
    this->setp(pointer(buffer_, tail), pointer(buffer_) + static_cast<std::ptrdiff_t>(buffer_bits_));
    return true;
}

// Writes the partial byte at the start of the buffer; its bits above the put position keep
// what the file holds there.
template <class Order>
bool basic_bfilebuf<Order>::write_partial_byte()
{
    const unsigned tail = position_.bit;
    if (tail == 0) return true;
    // For tail 3, low is 7: bits 0..2 come from the buffer, bits 3..7 from the file.
    const unsigned low = (1u << tail) - 1;
    unsigned byte = buffer_[0] & low;
    const int existing = read_file_byte(position_.byte);
    if (existing != std::char_traits<char>::eof()) byte |= static_cast<unsigned>(existing) & ~low;
    if (!seek_file(position_.byte)) return false;
    if (file_.sputc(static_cast<char>(byte)) == std::char_traits<char>::eof()) {
        written_up_to_ = -1;
        return false;
    }
    // This is one past position_.byte, so writing on in the same byte seeks back first.
    written_up_to_ = position_.byte + 1;
    return true;
}

template <class Order>
bool basic_bfilebuf<Order>::seek_file(std::int64_t byte)
{
    // Forgotten even if the seek succeeds: a read may follow, and the standard file buffer needs a
    // seek between reading and writing.
    written_up_to_ = -1;
    const auto target = static_cast<std::streamoff>(byte);
    return file_.pubseekpos(target) == std::streampos(target);
}

template <class Order>
int basic_bfilebuf<Order>::read_file_byte(std::int64_t byte)
{
    if (!seek_file(byte)) return std::char_traits<char>::eof();
    return file_.sgetc();
}

// The header declares this instantiation extern, so the member code is generated here; another bit
// order needs its own line.
template class basic_bfilebuf<little_endian>;

} // namespace bpl
