#pragma once
// The octree of a cloud-optimised file: the points of a LAS file's records placed
// into the nodes of an octree over a cube that holds them all. Each node samples
// the points that reach it on a grid of its own (2^grid_bits cells an axis over
// its cube): the first point in a free cell stays in the node, the others go on to
// the child of their octant. A node that fewer than leaf_points points reach, or
// one at the deepest level, keeps them all. So the upper nodes hold coarse points
// and every point is in exactly one node, inside the node's cube.
//
// Bounded memory: a subtree of at most memory_points points is built in memory;
// a larger one is sampled in one pass over its records, which writes the points
// that go on into one temporary file per child, beside the output, and each child
// is then built from its file.

#include <cstdint>
#include <functional>
#include <string>

namespace tervox_convert::copc {

struct voxel_key {
    std::int32_t level = 0, x = 0, y = 0, z = 0;
    voxel_key child(unsigned octant) const
    {
        return {level + 1, 2 * x + static_cast<std::int32_t>(octant & 1),
                2 * y + static_cast<std::int32_t>(octant >> 1 & 1), 2 * z + static_cast<std::int32_t>(octant >> 2 & 1)};
    }
    friend bool operator==(const voxel_key&, const voxel_key&) = default;
    friend auto operator<=>(const voxel_key&, const voxel_key&) = default;
};

struct cube {
    double center[3] = {0, 0, 0};
    double halfsize = 0;
};

// The cube around the bounds, a step of the coordinates' resolution larger on
// every side, so that no point lies on its outer faces.
cube cube_around(const double low[3], const double high[3], double resolution);

// Where the records' coordinates stand and how they are scaled.
struct record_layout {
    std::size_t record_length = 0;
    double scale[3] = {1, 1, 1};
    double offset[3] = {0, 0, 0};
};

struct octree_limits {
    int grid_bits = 7;
    std::uint64_t leaf_points = 16384;
    std::uint64_t memory_points = 4'000'000;
};

// A node's points: its records one after another. Called once for every node
// that holds points, parents before their children.
using node_sink = std::function<void(const voxel_key& key, const char* records, std::size_t count)>;

struct octree_input {
    std::string path; // the file of the records
    std::uint64_t from = 0; // the first record's byte
    std::uint64_t count = 0;
    record_layout layout;
    // Called once every record has been read from the file, which is not needed then.
    std::function<void()> read_through;
};

// Places every record of the input into a node. Temporary files are named after
// spill_base; a failure to read or write one throws conversion_error naming the
// output they are for.
void build_octree(const octree_input& input, const cube& space, const octree_limits& limits,
                  const std::string& spill_base, const std::string& output, const node_sink& sink);

} // namespace tervox_convert::copc
