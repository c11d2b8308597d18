#pragma once
// Sets a stream's number format for the time one line part is written and gives
// the stream back with the format flags and precision it had before.

#include <ios>

namespace tessel {

class number_format_guard {
public:
    number_format_guard(std::ios_base& stream, std::ios_base::fmtflags flags, std::streamsize precision)
        : stream_(stream), saved_flags_(stream.flags(flags)), saved_precision_(stream.precision(precision))
    {}
    ~number_format_guard()
    {
        stream_.flags(saved_flags_);
        stream_.precision(saved_precision_);
    }
    number_format_guard(const number_format_guard&) = delete;
    number_format_guard& operator=(const number_format_guard&) = delete;

    // Field values: decimal integers, floats in scientific notation with 7 digits after the point.
    static constexpr std::ios_base::fmtflags field_flags = std::ios_base::dec | std::ios_base::scientific;
    static constexpr std::streamsize field_precision = 7;
    // Words of an unknown packet: lower-case hexadecimal with "0x" (a zero word is "0").
    static constexpr std::ios_base::fmtflags word_flags = std::ios_base::hex | std::ios_base::showbase;

private:
    std::ios_base& stream_;
    std::ios_base::fmtflags saved_flags_;
    std::streamsize saved_precision_;
};

} // namespace tessel
