/*
 * Gathers small writes in a memory buffer and passes them to the temporary file in large blocks.
 * The calls that go back over the file flush that buffer first, since its bytes belong at the old
 * end, and finish at the end so that writing can go on. Only commit() leads to the final name;
 * failures are thrown through fail().
 */
#include "output_file.h"

#include "conversion_error.h"

#include "base/utf8_path.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tervox_convert {

namespace {

constexpr std::size_t buffer_bytes = 1 << 20;

} // namespace

output_file::output_file(const std::string& path) : staged_(path)
{
    // A temporary file is opened for reading too, so that writers can go back over it;
    // a device or a pipe is opened for writing only, as a reader of it expects.
    file_ = tessel::open_utf8_file(staged_.temporary_path(), staged_.direct() ? "wb" : "w+b");
    if (!file_) fail("create");
    buffer_.reserve(buffer_bytes);
}

output_file::~output_file()
{
    // Null after commit(), which has closed the file already. Without a commit, bytes still in the
    // buffer are dropped.
    if (file_) std::fclose(file_);
}

void output_file::write(std::string_view bytes)
{
    if (buffer_.size() + bytes.size() > buffer_bytes) flush();
    // The buffer is empty here, as anything in it would have made the sum too large and been
    // flushed, so writing past it keeps the order.
    if (bytes.size() >= buffer_bytes) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) fail("write");
        return;
    }
    buffer_.append(bytes);
}

// A move by zero changes nothing but still fails where the file cannot seek.
bool output_file::rewritable() const { return std::fseek(file_, 0, SEEK_CUR) == 0; }

void output_file::overwrite_start(std::string_view bytes)
{
    flush();
    if (std::fseek(file_, 0, SEEK_SET) != 0) fail("go back to the start of");
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) fail("write");
    if (std::fseek(file_, 0, SEEK_END) != 0) fail("write");
}

void output_file::seek_to(std::uint64_t at)
{
    // For 2.5 GiB the moves are 1 GiB, 1 GiB and the remaining half.
    constexpr std::uint64_t step = std::uint64_t{1} << 30;
    if (std::fseek(file_, 0, SEEK_SET) != 0) fail("go back over");
    for (; at > step; at -= step)
        if (std::fseek(file_, static_cast<long>(step), SEEK_CUR) != 0) fail("go back over");
    if (std::fseek(file_, static_cast<long>(at), SEEK_CUR) != 0) fail("go back over");
}

void output_file::rewrite_records(std::uint64_t from, std::size_t record_bytes, std::uint64_t records,
                                  const std::function<void(char*, std::size_t)>& change)
{
    flush();
    if (staged_.direct()) fail("go back over");
    seek_to(from);
    // Relative moves of one block at most, which a long holds on every system.
    const std::size_t block = (buffer_bytes / record_bytes) * record_bytes;
    std::string bytes(block, '\0');
    while (records != 0) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(block, records * record_bytes));
        const std::size_t got = std::fread(bytes.data(), 1, wanted, file_);
        // A record cut off by the end of the file is left as it is. With 30-byte records and 100
        // bytes read, 90 are changed: back 100, write 90, forward 10.
        const std::size_t whole = got - got % record_bytes;
        if (whole == 0) break;
        change(bytes.data(), whole / record_bytes);
        records -= whole / record_bytes;
        if (std::fseek(file_, -static_cast<long>(got), SEEK_CUR) != 0) fail("go back over");
        if (std::fwrite(bytes.data(), 1, whole, file_) != whole) fail("write");
        // A read after a write needs a positioning call in between.
        if (std::fseek(file_, static_cast<long>(got - whole), SEEK_CUR) != 0) fail("go back over");
        if (got < wanted) break;
    }
    if (std::fseek(file_, 0, SEEK_END) != 0) fail("write");
}

void output_file::commit()
{
    flush();
    std::FILE* file = file_;
    // Cleared before closing, so that the destructor does not close the file again when fail()
    // throws.
    file_ = nullptr;
    // Closing can still write out what stdio holds, so its result decides whether the file may be
    // renamed.
    if (std::fclose(file) != 0) fail("write");
    staged_.commit();
}

void output_file::flush()
{
    if (buffer_.empty()) return;
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) fail("write");
    buffer_.clear();
}

void output_file::fail(const char* doing) const
{
    // Saved first, because building the message may change errno.
    const int error = errno;
    std::string message = std::string("cannot ") + doing + " \"" + path() + "\"";
    if (error != 0) message += std::string(": ") + std::strerror(error);
    throw conversion_error(message);
}

} // namespace tervox_convert
