#pragma once
// The files of the page, built into the tool from page/ (embed_page.cmake writes
// their table). Nothing else is ever served: no request reaches the file system.

#include <span>
#include <string_view>

namespace tervox_view {

struct page_file {
    std::string_view name; // "index.html", "view.js", ...
    std::string_view content_type;
    std::string_view content;
};

std::span<const page_file> page_files();
// The file of that name, or null.
const page_file* find_page_file(std::string_view name);

} // namespace tervox_view
