/*
 * Puts the recorded bytes on disk and carries out the ending that packet_edges worked out. write()
 * may be called any number of times, then end() once; after that the handle is gone and write()
 * must not be called. written_ follows the file's size through the cut and the new tail, so that
 * it can still be asked after end() has thrown.
 */
#include "recording_file.h"

#include "base/utf8_path.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace tervox_record {

namespace {

std::string reason_of(int error) { return std::strerror(error); }

} // namespace

recording_file::recording_file(std::string path) : path_(std::move(path))
{
    file_ = tessel::open_utf8_file(path_, "wb");
    if (file_ == nullptr) throw std::runtime_error("cannot create \"" + path_ + "\": " + reason_of(errno));
    // Unbuffered: what write() reports written is in the file, so a cut after a
    // failure knows where the file ends.
    std::setvbuf(file_, nullptr, _IONBF, 0);
}

recording_file::~recording_file()
{
    // Closes the file only when end() was not reached.
    if (file_ != nullptr) std::fclose(file_);
}

std::size_t recording_file::write(const char* bytes, std::size_t n)
{
    // fwrite() need not set errno on a short write; clearing it keeps an older error from being
    // given as the reason.
    errno = 0;
    const std::size_t done = std::fwrite(bytes, 1, n, file_);
    written_ += done;
    if (done < n) failure_ = errno != 0 ? reason_of(errno) : "the file took only part of the bytes";
    return done;
}

void recording_file::end(const file_ending& ending)
{
    const int closed = std::fclose(file_);
    // Cleared before anything can throw, so that the destructor does not close the file again.
    file_ = nullptr;
    // After a failed write, an error on closing does not stop the cut, which is then needed most.
    if (closed != 0 && failure_.empty())
        throw std::runtime_error("cannot write \"" + path_ + "\": " + reason_of(errno));
    if (ending.unchanged) return;

    // The pieces that come from the file are read before it is cut.
    std::string tail;
    {
        std::ifstream in(tessel::utf8_path_or_empty(path_), std::ios::binary);
        for (const file_ending::piece& p : ending.pieces) {
            if (!p.bytes.empty()) {
                tail += p.bytes;
                continue;
            }
            const std::size_t at = tail.size();
            tail.resize(at + p.size);
            in.seekg(static_cast<std::streamoff>(p.from));
            in.read(tail.data() + at, static_cast<std::streamsize>(p.size));
            // Thrown before the file is touched, so the recording stays uncut at its full length.
            if (!in) throw std::runtime_error("cannot read back \"" + path_ + "\" to end it at a whole packet");
        }
    }
    std::error_code error;
    std::filesystem::resize_file(tessel::utf8_path_or_empty(path_), ending.keep, error);
    if (error) throw std::runtime_error("cannot cut \"" + path_ + "\" at a whole packet: " + error.message());
    // Set as soon as the cut is done, so that the count is right if adding the tail fails.
    written_ = ending.keep;
    if (tail.empty()) return;
    std::FILE* out = tessel::open_utf8_file(path_, "ab");
    if (out == nullptr) throw std::runtime_error("cannot write \"" + path_ + "\": " + reason_of(errno));
    errno = 0;
    const std::size_t done = std::fwrite(tail.data(), 1, tail.size(), out);
    // This stream is buffered, so a full disk may show only in the flush and not in fwrite().
    const int flush_error = std::fflush(out) != 0 ? errno : 0;
    std::fclose(out);
    if (done < tail.size() || flush_error != 0) {
        // The file ends at the cut, without the end of its last packets.
        std::filesystem::resize_file(tessel::utf8_path_or_empty(path_), ending.keep, error);
        throw std::runtime_error("cannot write the end of \"" + path_ +
                                 "\": " + reason_of(flush_error != 0 ? flush_error : errno));
    }
    written_ = ending.size();
}

} // namespace tervox_record
