#pragma once
// Errors of the point and job streams name the byte position where the stream broke.

#include "base/tessel_exception.h"
#include "connection/read_past_end.h"
#include "framing/decoder_qvsmarker.h"

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace tessel {

// A library error that knows the byte where what it reports begins.
class positioned_error : public tessel_exception {
public:
    positioned_error(std::string_view message, std::string_view file, unsigned line, std::uint64_t at)
        : tessel_exception(message, file, line), position(at)
    {}
    std::uint64_t position;
};

// The failure being handled. A library error becomes a runtime error with its text,
// " at " and the start of the last word taken (position - 4), or the byte it names;
// a read past the end of the input gets the position too; others stay as they are.
inline std::exception_ptr current_failure_at(std::uint64_t position)
{
    const auto at = [](const char* text, std::uint64_t p) {
        return std::make_exception_ptr(std::runtime_error(std::string(text) + " at " + std::to_string(p)));
    };
    try {
        throw;
    } catch (const positioned_error& e) {
        return at(e.what(), e.position);
    } catch (const tessel_exception& e) {
        return at(e.what(), position - 4);
    } catch (const read_past_end& e) {
        return at(e.what(), position);
    } catch (...) {
        return std::current_exception();
    }
}

// The same for a failure that may come before the first word, which has no position
// (a bad preamble): as it is then.
inline std::exception_ptr current_failure_after(std::uint64_t position)
{
    return position >= 4 ? current_failure_at(position) : std::current_exception();
}

// The failure that tells of a packet (or a chunk header) that the end of the input cut
// short, reported once every point before it is delivered: the library's prefix, what
// was cut and where it began, " at " and the end of the input.
inline std::exception_ptr cut_at_end_failure(const decoder_qvsmarker::input_cut& cut)
{
    const std::string what = cut.chunk_header ? "a chunk header" : "a packet";
    const tessel_exception e("decoder_qvsmarker::get: input ends inside " + what + " (from byte " +
                                 std::to_string(cut.from) + "), dropped",
                             source_file_name(__FILE__), __LINE__);
    return std::make_exception_ptr(std::runtime_error(std::string(e.what()) + " at " + std::to_string(cut.end)));
}

} // namespace tessel
