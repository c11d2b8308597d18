#pragma once
// A failed conversion of a stream (into points, a picture): the tool prints its
// name and the message and exits with 1.

#include <stdexcept>
#include <string>

namespace tervox_tools {

class conversion_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failure of the library while it read the stream: the message names the stream
// ("URI: the library's message"); the library's own message stays at hand for
// reports that name the stream themselves.
class stream_error : public conversion_error {
public:
    stream_error(const std::string& uri, const std::string& library_message)
        : conversion_error(uri + ": " + library_message), library_message_(library_message)
    {}
    const std::string& library_message() const { return library_message_; }

private:
    std::string library_message_;
};

} // namespace tervox_tools
