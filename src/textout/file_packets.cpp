/*
 * Opens the output file and points the inherited line writer at it.
 */
#include "textout/file_packets.h"

#include <stdexcept>

file_packets::file_packets(const std::string& file_name)
    : file_name_(file_name), file_(file_name, std::ios_base::out | std::ios_base::trunc)
{
    // The base is constructed before file_, so it gets the stream only here.
    set_stream(&file_);
}

std::shared_ptr<file_packets> file_packets::open_or_throw(const std::string& file_name)
{
    auto writer = std::make_shared<file_packets>(file_name);
    if (!writer->is_open()) throw std::runtime_error("Could not open \"" + file_name + "\" for writing!");
    return writer;
}
