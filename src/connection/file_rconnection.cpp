#include "connection/file_rconnection.h"

#include "base/utf8_path.h"
#include "connection/uri.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tessel {

namespace {
constexpr std::size_t scheme_prefix_length = 5; // "file:"

bool is_folder(const std::filesystem::path& path)
{
    std::error_code ignored;
    return std::filesystem::is_directory(path, ignored);
}
} // namespace

std::string file_stream_name(const std::string& path)
{
    const auto dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(0, dot);
}

file_rconnection::file_rconnection(const std::string& uri)
{
    const uri_parts parts = split_uri(uri);
    if (parts.scheme != "file") throw std::runtime_error("Expected \"file:\" scheme, got \"" + parts.scheme + ":\".");
    // The raw text after "file:", not the URI's path part: a Windows path keeps
    // its drive letter and backslashes.
    const std::string path = uri.substr(scheme_prefix_length);
    name = file_stream_name(path);
    read_buffer_.resize(read_buffer_size);
#if defined(_WIN32)
    // The buffer must be installed before the file is opened to take effect.
    file_.pubsetbuf(read_buffer_.data(), static_cast<std::streamsize>(read_buffer_.size()));
#endif
    // A read-only open that shares the file: other programs may read and write
    // it meanwhile (a recording may still be growing). Both the POSIX open and
    // the Windows C runtime's open deny nobody.
    // A folder opens on POSIX systems and would read as an empty stream; it is
    // refused here as the Windows open refuses it.
    // The path is UTF-8 text: on Windows the file opens through its wide name.
    const std::string refusal = name_refusal(path);
    if (!refusal.empty())
        throw std::runtime_error("Could not open \"" + printable_name(path) + "\" for reading" + refusal);
    const std::filesystem::path file = utf8_path(path);
#if defined(_WIN32)
    const bool opened = !is_folder(file) && file_.open(file, std::ios::in | std::ios::binary);
#else
    path_ = path;
    if (!is_folder(file)) {
        do {
            descriptor_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        } while (descriptor_ < 0 && errno == EINTR);
    }
    const bool opened = descriptor_ >= 0;
#endif
    if (!opened) throw std::runtime_error("Could not open \"" + path + "\" for reading!");
}

#if defined(_WIN32)

file_rconnection::~file_rconnection()
{
    if (file_.is_open()) file_.close();
}

std::uint32_t file_rconnection::end_of_input()
{
    eof = true;
    file_.close();
    return 0;
}

std::uint32_t file_rconnection::readsome(char* buffer, std::uint32_t n)
{
    if (cancel_flag_.load(std::memory_order_relaxed))
        throw std::runtime_error("file_rconnection::readsome: Operation canceled!");
    gcount = 0;
    if (!file_.is_open()) throw std::runtime_error("file_rconnection::readsome: Error reading from file!");
    if (file_.sgetc() == std::filebuf::traits_type::eof()) return end_of_input();
    gcount = static_cast<std::uint32_t>(file_.sgetn(buffer, n));
    position += gcount;
    return gcount;
}

#else

file_rconnection::~file_rconnection()
{
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::uint32_t file_rconnection::end_of_input()
{
    eof = true;
    ::close(descriptor_);
    descriptor_ = -1;
    return 0;
}

std::size_t file_rconnection::read_file(char* into, std::size_t n)
{
    for (;;) {
        const ssize_t k = ::read(descriptor_, into, n);
        if (k >= 0) return static_cast<std::size_t>(k);
        if (errno == EINTR) continue;
        // A failed read is no end of the stream: it says why, and where.
        const int error = errno;
        throw std::runtime_error("file_rconnection::readsome: Error reading from file \"" + printable_name(path_) +
                                 "\" at byte " + std::to_string(position) + ": " +
                                 std::system_category().message(error));
    }
}

std::uint32_t file_rconnection::readsome(char* buffer, std::uint32_t n)
{
    if (cancel_flag_.load(std::memory_order_relaxed))
        throw std::runtime_error("file_rconnection::readsome: Operation canceled!");
    gcount = 0;
    if (descriptor_ < 0) throw std::runtime_error("file_rconnection::readsome: Error reading from file!");
    if (held_begin_ == held_end_) {
        if (n >= direct_read_size) {
            const std::size_t k = read_file(buffer, n);
            if (k == 0) return end_of_input();
            gcount = static_cast<std::uint32_t>(k);
            position += gcount;
            return gcount;
        }
        // A read of 0 bytes too sees whether the input has ended.
        held_begin_ = 0;
        held_end_ = read_file(read_buffer_.data(), read_buffer_.size());
        if (held_end_ == 0) return end_of_input();
    }
    gcount = static_cast<std::uint32_t>(std::min<std::size_t>(n, held_end_ - held_begin_));
    std::memcpy(buffer, read_buffer_.data() + held_begin_, gcount);
    held_begin_ += gcount;
    position += gcount;
    return gcount;
}

#endif

void file_rconnection::cancel() { cancel_flag_.store(true, std::memory_order_relaxed); }

void file_rconnection::abort() { cancel_flag_.store(true, std::memory_order_relaxed); }

} // namespace tessel
