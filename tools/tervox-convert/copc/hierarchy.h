#pragma once
// The hierarchy of a cloud-optimised file: an entry of 32 bytes for every node
// (its key, where its chunk lies and how many points it holds), in pages. The
// root page holds the upper levels; a node with children at a level that is a
// multiple of page_levels begins a page of its own with the levels below it, and
// the page above holds an entry for it that points to that page (point count -1).

#include "octree.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tervox_convert::copc {

struct node_entry {
    voxel_key key;
    std::uint64_t offset = 0; // of the node's chunk in the file
    std::int32_t bytes = 0;
    std::int32_t points = 0;
};

struct hierarchy_pages {
    std::string bytes; // every page, the root page first
    std::uint64_t root_page_bytes = 0;
    std::size_t pages = 0;
};

// The pages of the nodes (each node's parent among them, in any order), laid out
// from file offset `at`. No nodes: a root page with an entry for an empty root.
hierarchy_pages layout_hierarchy(std::vector<node_entry> nodes, std::uint64_t at, int page_levels);

} // namespace tervox_convert::copc
