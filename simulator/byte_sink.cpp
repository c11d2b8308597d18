/*
 * Writes bytes to a file through C stdio and throws when the open, a write or an explicit close
 * fails; the destructor ignores a failed close.
 */
#include "simulator/byte_sink.h"

#include <stdexcept>

namespace tervox_sim {

file_sink::file_sink(const std::string& path) : path_(path)
{
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) throw std::runtime_error("file_sink: cannot create \"" + path + "\"");
}

file_sink::~file_sink()
{
    if (file_ != nullptr) std::fclose(file_);
}

void file_sink::write(std::string_view bytes)
{
    if (file_ == nullptr) throw std::runtime_error("file_sink: \"" + path_ + "\" is closed");
    if (bytes.empty()) return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
        throw std::runtime_error("file_sink: cannot write \"" + path_ + "\"");
}

void file_sink::close()
{
    if (file_ == nullptr) return;
    // Closing flushes what stdio still buffers, so a write error may first show here.
    const bool failed = std::fclose(file_) != 0;
    // Cleared before the throw, so the destructor does not close it again.
    file_ = nullptr;
    if (failed) throw std::runtime_error("file_sink: cannot write \"" + path_ + "\"");
}

} // namespace tervox_sim
