#pragma once
// Bytes from a peer made fit for a message: whatever a server sends, the text
// that reaches the caller is short, printable and shows what arrived.

#include <cstddef>
#include <string>
#include <string_view>

namespace tessel {

// Printable ASCII stays as it is, a backslash becomes "\\", every other byte
// "\xNN" (two upper-case hex digits). Bytes beyond the first `longest` are left
// out and counted: "... (70000 bytes)".
std::string printable_bytes(std::string_view bytes, std::size_t longest = 80);

// How much of a URI's or a server's text a message quotes.
inline constexpr std::size_t longest_quote = 200;

} // namespace tessel
