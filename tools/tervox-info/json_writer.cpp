/*
 * Writes JSON text piece by piece to a stream, with commas, line breaks and indentation worked out
 * from the containers still open. Keys, values and opening brackets all pass through before_value,
 * which reads and updates the top of the open_ stack; key sets after_key_ so that the value after
 * it gets no separator. The calls must be well nested, because nothing here checks that an end
 * matches its begin. Strings go through json_string, which yields valid UTF-8 for any input bytes.
 */
#include "json_writer.h"

#include <charconv>
#include <cmath>
#include <ostream>

namespace tervox_info {

namespace {

// The length of the valid UTF-8 sequence at the start of text, or 0.
std::size_t utf8_sequence(std::string_view text)
{
    // The cast matters where char is signed: bytes from 0x80 up would otherwise compare as
    // negative. The text must not be empty, as byte 0 is read before any length test.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 lie beyond U+10FFFF, so
    // both give 0.
    std::size_t length = lead < 0x80                    ? 1
                         : lead >= 0xC2 && lead <= 0xDF ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    if (length == 0 || length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((byte(i) & 0xC0) != 0x80) return 0;
    if (length == 3) {
        // No overlong forms and no surrogates.
        if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) >= 0xA0)) return 0;
    } else if (length == 4) {
        // Rejects overlong forms after 0xF0 and code points above U+10FFFF after 0xF4.
        if ((lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) >= 0x90)) return 0;
    }
    return length;
}

void append_escape(std::string& out, unsigned code)
{
    static const char hex[] = "0123456789abcdef";
    out += "\\u00";
    out += hex[code >> 4];
    out += hex[code & 0xF];
}

} // namespace

std::string json_string(std::string_view text)
{
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        const auto code = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            ++at;
            continue;
        case '\\':
            out += "\\\\";
            ++at;
            continue;
        case '\n':
            out += "\\n";
            ++at;
            continue;
        case '\r':
            out += "\\r";
            ++at;
            continue;
        case '\t':
            out += "\\t";
            ++at;
            continue;
        default:
            break;
        }
        if (code < 0x20) {
            append_escape(out, code);
            ++at;
            continue;
        }
        const std::size_t length = utf8_sequence(text.substr(at));
        if (length == 0) {
            append_escape(out, code);
            ++at;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out + "\"";
}

void json_writer::newline_and_indent() { out_ << '\n' << std::string(2 * open_.size(), ' '); }

// Puts what belongs in front of a key or value: nothing after a key or at the top level, otherwise
// a comma if the container already has values, then a new line unless it is a one-line container.
void json_writer::before_value()
{
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (open_.empty()) return;
    container& c = open_.back();
    if (c.one_line) {
        if (c.has_values) out_ << ", ";
    } else {
        if (c.has_values) out_ << ',';
        newline_and_indent();
    }
    c.has_values = true;
}

void json_writer::open(char bracket, bool one_line)
{
    // Must come before the push: the bracket is a value of the enclosing container, not of the new
    // one.
    before_value();
    out_ << bracket;
    open_.push_back({false, one_line});
}

void json_writer::close(char bracket)
{
    // Popped before the line break, so that the closing bracket is indented like the line that
    // opened it. An empty container stays closed up, as in [].
    const container c = open_.back();
    open_.pop_back();
    if (c.has_values && !c.one_line) newline_and_indent();
    out_ << bracket;
}

void json_writer::begin_object() { open('{', false); }
void json_writer::end_object() { close('}'); }
void json_writer::begin_array(bool one_line) { open('[', one_line); }
void json_writer::end_array() { close(']'); }

void json_writer::key(std::string_view name)
{
    before_value();
    out_ << json_string(name) << ": ";
    after_key_ = true;
}

void json_writer::value(std::string_view text)
{
    before_value();
    out_ << json_string(text);
}

void json_writer::value(bool b)
{
    before_value();
    out_ << (b ? "true" : "false");
}

void json_writer::value(std::uint64_t n)
{
    before_value();
    out_ << n;
}

void json_writer::value(std::int64_t n)
{
    before_value();
    out_ << n;
}

// The shortest text that reads back to the same double.
void json_writer::value(double x)
{
    // JSON has no NaN or infinity. This returns before before_value because null calls it itself;
    // a second call would add a stray separator.
    if (!std::isfinite(x)) return null();
    before_value();
    char text[32];
    // The shortest form of a double has at most 24 characters, so the buffer suffices; to_chars
    // adds no terminator, hence the write by length.
    const auto end = std::to_chars(text, text + sizeof text, x).ptr;
    out_.write(text, end - text);
}

void json_writer::null()
{
    before_value();
    out_ << "null";
}

void json_writer::finish() { out_ << '\n'; }

} // namespace tervox_info
