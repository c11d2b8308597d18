/*
 * Assembles the complete text at construction, so what() can return a pointer without allocating
 * or failing.
 */
#include "base/tessel_exception.h"

#include "base/build_info.h"

namespace tessel {

tessel_exception::tessel_exception(std::string_view message, std::string_view file, unsigned line)
{
    // The 64 covers the fixed parts and up to ten line digits.
    text_.reserve(64 + file.size() + message.size());
    text_.append("orvalis : ");
    text_.append(build_info::build_version);
    text_.append(" : ");
    text_.append(build_info::build_tag);
    text_.append(" : ");
    text_.append(file);
    text_.append(" : ");
    text_.append(std::to_string(line));
    text_.append(" : ");
    text_.append(message);
}

} // namespace tessel
