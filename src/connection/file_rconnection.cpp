#include "connection/file_rconnection.h"

#include "base/utf8_path.h"
#include "connection/uri.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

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

    // The buffer must be installed before the file is opened to take effect.
    read_buffer_.resize(read_buffer_size);
    file_.pubsetbuf(read_buffer_.data(), static_cast<std::streamsize>(read_buffer_.size()));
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
    if (is_folder(file) || !file_.open(file, std::ios::in | std::ios::binary))
        throw std::runtime_error("Could not open \"" + path + "\" for reading!");
}

file_rconnection::~file_rconnection()
{
    if (file_.is_open()) file_.close();
}

std::uint32_t file_rconnection::readsome(char* buffer, std::uint32_t n)
{
    if (cancel_flag_.load(std::memory_order_relaxed))
        throw std::runtime_error("file_rconnection::readsome: Operation canceled!");
    gcount = 0;
    if (!file_.is_open()) throw std::runtime_error("file_rconnection::readsome: Error reading from file!");

    if (file_.sgetc() == std::filebuf::traits_type::eof()) {
        eof = true;
        file_.close();
        return 0;
    }
    gcount = static_cast<std::uint32_t>(file_.sgetn(buffer, n));
    position += gcount;
    return gcount;
}

void file_rconnection::cancel() { cancel_flag_.store(true, std::memory_order_relaxed); }

void file_rconnection::abort() { cancel_flag_.store(true, std::memory_order_relaxed); }

} // namespace tessel
