#pragma once
// A JSON text written as it goes, indented two spaces a level: objects, arrays,
// keys and values, with commas and escapes done here. Strings are written as UTF-8;
// a byte that is not part of a valid UTF-8 sequence is written as the code point
// of the same number (\u00XX), so that any text from a stream gives valid JSON.
// Numbers that are not finite are written as null.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace tervox_info {

class json_writer {
public:
    explicit json_writer(std::ostream& out) : out_(out) {}

    void begin_object();
    void end_object();
    // An array of numbers or strings may go on one line: "[1, 2, 3]".
    void begin_array(bool one_line = false);
    void end_array();
    // The key of the next value in an object.
    void key(std::string_view name);

    void value(std::string_view text);
    void value(const char* text) { value(std::string_view(text)); }
    void value(const std::string& text) { value(std::string_view(text)); }
    void value(bool b);
    void value(std::uint64_t n);
    void value(std::int64_t n);
    void value(std::uint32_t n) { value(std::uint64_t{n}); }
    void value(std::int32_t n) { value(std::int64_t{n}); }
    void value(double x);
    void null();

    // After the outermost value: a line feed.
    void finish();

private:
    void before_value();
    void open(char bracket, bool one_line);
    void close(char bracket);
    void newline_and_indent();

    std::ostream& out_;
    struct container {
        bool has_values = false;
        bool one_line = false;
    };
    std::vector<container> open_;
    bool after_key_ = false;
};

// The JSON string of a text, quotes included.
std::string json_string(std::string_view text);

} // namespace tervox_info
