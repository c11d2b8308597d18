#pragma once
// The library's own failure: a fixed message prefixed with the build and the throw site.

#include <exception>
#include <string>
#include <string_view>

namespace tessel {

class tessel_exception : public std::exception {
public:
    // Message: "orvalis : <build version> : <build tag> : <file> : <line> : <message>".
    tessel_exception(std::string_view message, std::string_view file, unsigned line);

    const char* what() const noexcept override { return text_.c_str(); }

protected:
    void append(std::string_view more) { text_.append(more); }

private:
    std::string text_;
};

// The source file's name without its folders: a stable name for the throw site.
constexpr std::string_view source_file_name(std::string_view path)
{
    const auto cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

} // namespace tessel

// Throws tessel_exception with the throw site's file and line.
#define TESSEL_THROW(message) \
    throw ::tessel::tessel_exception((message), ::tessel::source_file_name(__FILE__), __LINE__)
