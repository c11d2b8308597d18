#include "textout/file_packets.h"

#include "base/utf8_path.h"

#include <cerrno>
#include <stdexcept>

file_packets::file_packets(const std::string& file_name)
    : file_name_(file_name), file_(tessel::utf8_path_or_empty(file_name), std::ios_base::out | std::ios_base::trunc)
{
    set_stream(&file_);
}

std::shared_ptr<file_packets> file_packets::open_or_throw(const std::string& file_name)
{
    const std::string refusal = tessel::name_refusal(file_name);
    if (!refusal.empty())
        throw std::runtime_error("Could not open \"" + tessel::printable_name(file_name) + "\" for writing" + refusal);
    auto writer = std::make_shared<file_packets>(file_name);
    if (!writer->is_open()) throw std::runtime_error("Could not open \"" + file_name + "\" for writing!");
    return writer;
}

void file_packets::note_write_failure()
{
    if (file_.is_open() && !file_.good()) failure_.note("file_packets", file_name_);
}

void file_packets::close()
{
    if (!file_.is_open()) return;
    errno = 0;
    file_.close();
    if (!file_.good()) failure_.note("file_packets", file_name_);
}
