#pragma once
// A URI cut into its five parts: scheme:[//authority]path[?query][#fragment].

#include <string>
#include <string_view>

namespace tessel {

// Each part is empty when the URI does not have it.
struct uri_parts {
    std::string scheme;
    std::string authority;
    std::string path;
    std::string query;
    std::string fragment;
};

// The scheme ends at a ':' that comes before any '/', '?' or '#'. The authority
// follows the first "//" found anywhere after the scheme; the text between the
// scheme and that "//" belongs to no part. A separator at the very end (a
// trailing "//", '?' or '#') leaves that part and all later ones empty.
uri_parts split_uri(std::string_view uri);

// The scheme of a URI as split_uri finds it: the text before a ':' that comes
// before any '/', '?' or '#'; empty when there is none.
std::string_view uri_scheme(std::string_view uri);

} // namespace tessel
