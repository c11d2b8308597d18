/*
 * Cuts a URI from left to right with one position that moves past each part found, and returns as
 * soon as the text runs out. Nothing is decoded or checked, so no input fails.
 */
#include "connection/uri.h"

namespace tessel {

namespace {

constexpr auto npos = std::string_view::npos;

// The first of the characters at or after from, or the end of the text.
std::size_t find_or_end(std::string_view text, std::string_view characters, std::size_t from)
{
    const auto found = text.find_first_of(characters, from);
    return found == npos ? text.size() : found;
}

} // namespace

// The result points into the argument and is valid only as long as that text is; split_uri copies
// its parts instead.
std::string_view uri_scheme(std::string_view uri)
{
    const auto p = uri.find_first_of(":/?#");
    // In "a/b:c" the slash is found first, so there is no scheme.
    if (p == npos || uri[p] != ':') return {};
    return uri.substr(0, p);
}

uri_parts split_uri(std::string_view u)
{
    uri_parts parts;
    const std::size_t length = u.size();

    std::size_t s = 0;
    const auto p = u.find_first_of(":/?#");
    if (p != npos && u[p] == ':') {
        parts.scheme = u.substr(0, p);
        s = p + 1;
    }
    if (s >= length) return parts;

    // The search may skip text: "kelm:ab//h/p" gives authority "h" and path "/p", and "ab" is
    // dropped.
    if (const auto q = u.find("//", s); q != npos) {
        const std::size_t a = q + 2;
        if (a >= length) return parts;
        const std::size_t e = find_or_end(u, "/?#", a);
        parts.authority = u.substr(a, e - a);
        s = e;
    }
    if (s >= length) return parts;

    const std::size_t path_end = find_or_end(u, "?#", s);
    parts.path = u.substr(s, path_end - s);
    s = path_end;
    if (s >= length) return parts;

    if (const auto q = u.find('?', s); q != npos) {
        const std::size_t a = q + 1;
        if (a >= length) return parts;
        const std::size_t e = find_or_end(u, "#", a);
        parts.query = u.substr(a, e - a);
        s = e;
    }
    if (s >= length) return parts;

    const auto q = u.find('#', s);
    if (q == npos || q + 1 >= length) return parts;
    // The fragment runs to the end, further '#' characters included.
    parts.fragment = u.substr(q + 1);
    return parts;
}

} // namespace tessel
