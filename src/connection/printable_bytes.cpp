/*
 * Copies at most the first longest bytes, escaping what is not printable ASCII, and notes the full
 * size when it cuts.
 */
#include "connection/printable_bytes.h"

namespace tessel {

std::string printable_bytes(std::string_view bytes, std::size_t longest)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    const std::string_view shown = bytes.substr(0, longest);
    for (const char c : shown) {
        // Where char is signed, 0xE9 would be negative and the shift below would index before hex.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            text += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            text += c;
        } else {
            text += "\\x";
            text += hex[byte >> 4];
            text += hex[byte & 0x0F];
        }
    }
    if (shown.size() < bytes.size()) text += "... (" + std::to_string(bytes.size()) + " bytes)";
    return text;
}

} // namespace tessel
