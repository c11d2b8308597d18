/*
 * Turns a flat list of octree nodes into the bytes of their hierarchy pages. The nodes are sorted
 * and grouped by the page that holds them, the pages then get their file offsets from the sizes of
 * those before them, and a last pass writes the entries. The offsets have to be settled before
 * writing, since a page points to pages that come after it.
 */
#include "hierarchy.h"

#include "../little_endian.h"

#include <algorithm>
#include <map>
#include <set>

namespace tervox_convert::copc {

namespace {

constexpr std::size_t entry_bytes = 32;

// Undoes voxel_key::child: {6, 13, 4, 0} gives {5, 6, 2, 0}. Not for a key of level 0, which has
// no parent.
voxel_key parent_of(const voxel_key& key) { return {key.level - 1, key.x / 2, key.y / 2, key.z / 2}; }

void put_entry(std::string& out, const voxel_key& key, std::uint64_t offset, std::int32_t bytes, std::int32_t points)
{
    char entry[entry_bytes];
    char* at = entry;
    at = put_little_endian(at, key.level);
    at = put_little_endian(at, key.x);
    at = put_little_endian(at, key.y);
    at = put_little_endian(at, key.z);
    at = put_little_endian(at, offset);
    at = put_little_endian(at, bytes);
    put_little_endian(at, points);
    out.append(entry, entry_bytes);
}

} // namespace

hierarchy_pages layout_hierarchy(std::vector<node_entry> nodes, std::uint64_t at, int page_levels)
{
    if (nodes.empty()) nodes.push_back({});
    std::sort(nodes.begin(), nodes.end(), [](const node_entry& a, const node_entry& b) { return a.key < b.key; });
    // Each page's root and the nodes it holds, in key order; the pages in order of their roots' keys,
    // so the root page (level 0) comes first.
    std::set<voxel_key> parents;
    for (const node_entry& node : nodes)
        if (node.key.level > 0) parents.insert(parent_of(node.key));
    // A node at a level of pages that has children begins a page; a leaf stays in the page above.
    const auto begins_page = [&](const voxel_key& key) {
        // With page_levels 4, a node at level 4 begins a page if it has children. page_levels must
        // not be 0, as it divides here.
        return key.level == 0 || (key.level % page_levels == 0 && parents.count(key) != 0);
    };
    const auto page_of = [&](voxel_key key) {
        while (!begins_page(key)) key = parent_of(key);
        return key;
    };
    std::map<voxel_key, std::vector<const node_entry*>> pages;
    std::map<voxel_key, std::vector<voxel_key>> child_pages;
    for (const node_entry& node : nodes) {
        const voxel_key root = page_of(node.key);
        pages[root].push_back(&node);
        // The pointer goes to the parent's page, since page_of(root) would give root itself. It is
        // added when the root's own node is met, so that node must be in the list.
        if (root.level > 0 && root == node.key) child_pages[page_of(parent_of(root))].push_back(root);
    }
    std::map<voxel_key, std::uint64_t> page_at;
    std::uint64_t next = at;
    for (const auto& [root, held] : pages) {
        page_at[root] = next;
        // A page of 5 nodes and 2 pointers takes 32 * 7 = 224 bytes, so with `at` 1000 the next
        // page lies at 1224.
        next += entry_bytes * (held.size() + child_pages[root].size());
    }
    hierarchy_pages out;
    out.pages = pages.size();
    for (const auto& [root, held] : pages) {
        for (const node_entry* node : held) put_entry(out.bytes, node->key, node->offset, node->bytes, node->points);
        for (const voxel_key& child : child_pages[root]) {
            const std::uint64_t size = entry_bytes * (pages[child].size() + child_pages[child].size());
            put_entry(out.bytes, child, page_at[child], static_cast<std::int32_t>(size), -1);
        }
        // Right here because the root page is written first and nothing else is in out.bytes yet.
        if (root.level == 0) out.root_page_bytes = out.bytes.size();
    }
    return out;
}

} // namespace tervox_convert::copc
