/*
 * Writes bytes to a file through C stdio; a failed create, write or close throws, while the
 * destructor ignores the result. A null file_ marks the closed state, in which write throws and
 * close does nothing.
 */
#include "simulator/byte_sink.h"

#include "base/utf8_path.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tervox_sim {

namespace {

// "file_sink: cannot DOING \"PATH\": REASON", with errno's text of the call that just failed.
[[noreturn]] void fail(const char* doing, const std::string& path)
{
    // Copied first, since building the message may itself change errno.
    const int error = errno;
    std::string message = std::string("file_sink: cannot ") + doing + " \"" + path + "\"";
    if (error != 0) message += std::string(": ") + std::strerror(error);
    throw std::runtime_error(message);
}

} // namespace

file_sink::file_sink(const std::string& path) : path_(path)
{
    // Cleared so that a failure that sets no errno isn't reported with an older call's reason.
    errno = 0;
    file_ = tessel::open_utf8_file(path, "wb");
    if (file_ == nullptr) fail("create", path);
}

file_sink::~file_sink()
{
    if (file_ != nullptr) std::fclose(file_);
}

void file_sink::write(std::string_view bytes)
{
    if (file_ == nullptr) throw std::runtime_error("file_sink: \"" + path_ + "\" is closed");
    if (bytes.empty()) return;
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) fail("write", path_);
}

void file_sink::close()
{
    if (file_ == nullptr) return;
    errno = 0;
    const bool failed = std::fclose(file_) != 0;
    // fclose ends the stream even when it fails, so the pointer is dropped before the throw; the
    // destructor would otherwise close it twice.
    file_ = nullptr;
    if (failed) fail("write", path_);
}

} // namespace tervox_sim
