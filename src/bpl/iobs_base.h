#pragma once
// The root of the bit streams: the state bits and the failure thrown for bits in the exception mask.

#include <cstdint>
#include <ios>

namespace bpl {

class iobs_base {
public:
    using iostate = std::uint32_t;
    static constexpr iostate goodbit = 0;
    static constexpr iostate failbit = 2;
    static constexpr iostate badbit = 4;

    using openmode = std::ios_base::openmode;
    using seekdir = std::ios_base::seekdir;

protected:
    iobs_base() = default;
    ~iobs_base() = default;
};

// std::ios_base::failure whose message is exactly the given text (the standard one appends
// the text of its error code).
class iobs_failure : public std::ios_base::failure {
public:
    explicit iobs_failure(const char* text) : std::ios_base::failure(text), text_(text) {}
    const char* what() const noexcept override { return text_; }

private:
    const char* text_; // a literal
};

} // namespace bpl
