/*
 * Sorts the points of a record file into octree nodes and hands each node's records to a sink.
 * build_octree opens the file and starts a builder at the root; from_file then either loads the
 * records and lets subtree split them by index, or streams them once, keeps the sampled ones and
 * recurses into a spill file for each octant that got points. Both ways turn coordinates into
 * whole-number positions and mark taken cells in one shared bitmap, which has to be empty again
 * before a child is sampled.
 */
#include "octree.h"

#include "conversion_error.h"
#include "staged_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace tervox_convert::copc {

using tervox_tools::conversion_error;
using tervox_tools::staged_file;

namespace {

// A point's place in the cube: 2^30 steps an axis, so that its node at every level
// is the leading bits of the three numbers and a child's cube lies in its parent's.
constexpr int position_bits = 30;
constexpr std::size_t block_bytes = 1 << 20;

using position = std::array<std::uint32_t, 3>;

std::int32_t read_int32(const char* bytes)
{
    // The bytes are little-endian whatever the host's order. The cast to unsigned char keeps a
    // byte of 0x80 or more from spreading its sign: FE FF FF FF becomes 0xFFFFFFFE, which is -2.
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= std::uint32_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
    return static_cast<std::int32_t>(bits);
}

[[noreturn]] void fail(const char* doing, const std::string& output)
{
    // Taken first, as building the message may change errno. Zero means that no reason is known,
    // which is why errno is cleared before the reads and writes.
    const int error = errno;
    std::string message = std::string("cannot ") + doing + " a temporary file of the octree beside \"" + output + "\"";
    if (error != 0) message += std::string(": ") + std::strerror(error);
    throw conversion_error(message);
}

// Records on their way to a child: written in blocks, then read back from the start.
// The file goes when the object does, and on an interrupt.
class spill_file {
public:
    spill_file(const std::string& path, const std::string& output) : staged_(path), output_(output)
    {
        file_ = std::fopen(staged_.temporary_path().c_str(), "w+b");
        if (!file_) fail("create", output_);
    }
    ~spill_file()
    {
        // Runs before the members are destroyed, so the stream is closed by the time staged_ goes.
        if (file_) std::fclose(file_);
    }
    spill_file(const spill_file&) = delete;
    spill_file& operator=(const spill_file&) = delete;

    void append(const char* record, std::size_t length)
    {
        buffer_.append(record, length);
        ++count_;
        if (buffer_.size() >= block_bytes) flush();
    }
    // Ends the writing: the records are read from the start then.
    void rewind()
    {
        // Without this the last records, still in buffer_, would be missing from the file. The
        // fflush and fseek below are also what C asks for between writing and reading one stream.
        flush();
        std::string().swap(buffer_);
        errno = 0;
        if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) fail("write", output_);
    }
    std::FILE* file() const { return file_; }
    std::uint64_t count() const { return count_; }

private:
    void flush()
    {
        errno = 0;
        if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
            fail("write", output_);
        buffer_.clear();
    }

    staged_file staged_;
    const std::string& output_;
    std::FILE* file_ = nullptr;
    std::string buffer_;
    std::uint64_t count_ = 0;
};

// Reads `count` records from the file's current place in blocks.
template <class Each>
void read_records(std::FILE* file, const std::string& output, std::uint64_t count, std::size_t length, Each each)
{
    // Records of 50 bytes are read 20971 at a time; one longer than a block is still read, alone.
    const std::size_t per_block = std::max<std::size_t>(1, block_bytes / length);
    std::vector<char> block(per_block * length);
    while (count > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, per_block));
        errno = 0;
        if (std::fread(block.data(), length, n, file) != n) {
            // Reaching the end is a short read without a system error, so no unrelated reason is
            // reported.
            if (std::feof(file)) errno = 0;
            fail("read", output);
        }
        for (std::size_t i = 0; i < n; ++i) each(block.data() + i * length);
        count -= n;
    }
}

// One walk over the octree, depth first. The limits, layout, output name and sink are held by
// reference and must outlive it.
class builder {
public:
    // With grid_bits 7 the grid has 128 cells an axis, the deepest level is 30 - 7 = 23 and the
    // bitmap has 2^21 bits. The extra word gives a grid of fewer than 64 cells a word at all.
    builder(const cube& space, const octree_limits& limits, const record_layout& layout, std::string spill_base,
            const std::string& output, const node_sink& sink)
        : limits_(limits), layout_(layout), spill_base_(std::move(spill_base)), output_(output), sink_(sink),
          grid_(1u << limits.grid_bits), max_level_(position_bits - limits.grid_bits),
          occupied_((std::size_t{1} << (3 * limits.grid_bits)) / 64 + 1, 0)
    {
        // position_of divides by this, so the cube's half size must be above zero.
        size_ = 2 * space.halfsize;
        for (int k = 0; k < 3; ++k) low_[k] = space.center[k] - space.halfsize;
    }

    // The records of a node from the file's current place.
    void from_file(const voxel_key& key, std::FILE* file, std::uint64_t count)
    {
        const std::size_t length = layout_.record_length;
        // A node that keeps all its points is built in memory whatever the bound.
        if (count <= std::max(limits_.memory_points, limits_.leaf_points)) {
            records_.resize(static_cast<std::size_t>(count) * length);
            if (count > 0) {
                errno = 0;
                if (std::fread(records_.data(), length, static_cast<std::size_t>(count), file) != count) {
                    if (std::feof(file)) errno = 0;
                    fail("read", output_);
                }
            }
            done_with_input();
            // An empty input also comes this way, and the sink is then called once for the root
            // with no records.
            in_memory(key);
            return;
        }
        std::string kept;
        std::size_t kept_count = 0;
        std::array<std::unique_ptr<spill_file>, 8> children;
        std::vector<std::size_t> cells;
        read_records(file, output_, count, length, [&](const char* record) {
            const position p = position_of(record);
            if (key.level < max_level_) {
                const std::size_t cell = cell_of(p, key.level);
                if (!take(cell)) {
                    const unsigned octant = octant_of(p, key.level);
                    // Created at the octant's first point, so an empty octant has no file and no
                    // node. The running number keeps names apart while the files of levels above
                    // still exist.
                    if (!children[octant])
                        children[octant] =
                            std::make_unique<spill_file>(spill_base_ + ".octree-" + std::to_string(spills_++), output_);
                    children[octant]->append(record, length);
                    return;
                }
                cells.push_back(cell);
            }
            kept.append(record, length);
            ++kept_count;
        });
        done_with_input();
        // Clears just the cells this node took, which is cheaper than wiping the whole bitmap when
        // few were taken. A bit left set would push a child's point down though its cell is free.
        for (const std::size_t cell : cells) release(cell);
        std::vector<std::size_t>().swap(cells);
        sink_(key, kept.data(), kept_count);
        // Freed before the recursion, so that the kept records of the ancestors do not add up in
        // memory.
        std::string().swap(kept);
        for (unsigned octant = 0; octant < 8; ++octant) {
            std::unique_ptr<spill_file>& child = children[octant];
            if (!child) continue;
            child->rewind();
            from_file(key.child(octant), child->file(), child->count());
            // Drops the child's file as soon as its subtree is built, before the next octant
            // starts, to give back disk space and an open file.
            child.reset();
        }
    }

    std::function<void()> read_through;

private:
    // The first file read through is the input; the children's files go by themselves.
    void done_with_input()
    {
        // The exchange empties the callback before calling it, so the calls made for later nodes
        // do nothing.
        if (read_through) std::exchange(read_through, nullptr)();
    }

    position position_of(const char* record) const
    {
        constexpr double steps = static_cast<double>(std::uint32_t{1} << position_bits);
        position p;
        for (int k = 0; k < 3; ++k) {
            const double v = read_int32(record + 4 * k) * layout_.scale[k] + layout_.offset[k];
            // The share of the cube's edge in steps of 2^30: in a cube from 0 to 1024, v = 512
            // gives 2^29. The clamp below puts a value that rounding leaves on or past a face into
            // the nearest step, so the number fits 30 bits.
            const double at = std::floor((v - low_[k]) / size_ * steps);
            p[static_cast<std::size_t>(k)] = at <= 0       ? 0u
                                             : at >= steps ? (1u << position_bits) - 1
                                                           : static_cast<std::uint32_t>(at);
        }
        return p;
    }
    std::size_t cell_of(const position& p, int level) const
    {
        // Skips the leading `level` bits, which name the node, and takes the next grid_bits. At
        // level 0 with 7 grid bits the shift is 23, so x = 2^29 falls in column 64; the same value
        // in y adds 64 << 7 = 8192. The level may not pass max_level_, or the shift turns
        // negative.
        const int shift = position_bits - level - limits_.grid_bits;
        const std::uint32_t mask = grid_ - 1;
        return (p[0] >> shift & mask) | std::size_t{p[1] >> shift & mask} << limits_.grid_bits |
               std::size_t{p[2] >> shift & mask} << (2 * limits_.grid_bits);
    }
    static unsigned octant_of(const position& p, int level)
    {
        // The first bit after the node's own: bit 29 at level 0. x gives bit 0, y bit 1 and z bit
        // 2, the order that voxel_key::child expects, so a point high in x and z goes to octant 5.
        const int shift = position_bits - level - 1;
        return (p[0] >> shift & 1u) | (p[1] >> shift & 1u) << 1 | (p[2] >> shift & 1u) << 2;
    }
    // Takes the cell when it is free.
    bool take(std::size_t cell)
    {
        // Cell 130 is bit 2 of word 2.
        std::uint64_t& word = occupied_[cell / 64];
        const std::uint64_t bit = std::uint64_t{1} << (cell % 64);
        if (word & bit) return false;
        word |= bit;
        return true;
    }
    void release(std::size_t cell) { occupied_[cell / 64] &= ~(std::uint64_t{1} << (cell % 64)); }

    // The subtree of the records in records_.
    void in_memory(const voxel_key& key)
    {
        const std::size_t count = records_.size() / layout_.record_length;
        positions_.resize(count);
        order_.resize(count);
        spare_.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            positions_[i] = position_of(records_.data() + i * layout_.record_length);
            // Sorting moves these indexes and not the records. They have 32 bits, which bounds the
            // number of records a subtree in memory can have.
            order_[i] = static_cast<std::uint32_t>(i);
        }
        subtree(key, 0, count);
        // Swapping with an empty vector gives the memory back, where clear() would keep it through
        // the rest of the walk.
        std::vector<char>().swap(records_);
        std::vector<position>().swap(positions_);
        std::vector<std::uint32_t>().swap(order_);
        std::vector<std::uint32_t>().swap(spare_);
    }

    // The node of the points order_[begin, end) and its children: the points are
    // arranged there as the node's own, then each octant's, each in the order they came.
    void subtree(const voxel_key& key, std::size_t begin, std::size_t end)
    {
        if (end - begin <= limits_.leaf_points || key.level >= max_level_) {
            emit(key, begin, end);
            return;
        }
        std::size_t kept = begin, others = begin;
        std::array<std::size_t, 8> counts{};
        for (std::size_t i = begin; i < end; ++i) {
            const std::uint32_t point = order_[i];
            const position& p = positions_[point];
            if (take(cell_of(p, key.level))) {
                // Written in place: kept never passes i, so no index is overwritten before it is
                // read.
                order_[kept++] = point;
            } else {
                spare_[others++] = point;
                ++counts[octant_of(p, key.level)];
            }
        }
        // Has to come before the recursion, which samples the children on the same bitmap. The
        // kept points hold one cell apiece, so their cells can be worked out again instead of
        // stored.
        for (std::size_t i = begin; i < kept; ++i) release(cell_of(positions_[order_[i]], key.level));
        std::array<std::size_t, 9> starts{};
        starts[0] = kept;
        // Running sums: with kept 10 and counts 3, 0, 2 the octants start at 10, 13 and 13, and
        // the fourth at 15.
        for (unsigned o = 0; o < 8; ++o) starts[o + 1] = starts[o] + counts[o];
        std::array<std::size_t, 8> place;
        std::copy(starts.begin(), starts.begin() + 8, place.begin());
        // Going through spare_ in order keeps the points of an octant in the order they came.
        // `place` moves on with each write, while `starts` stays for the recursion.
        for (std::size_t i = begin; i < others; ++i) {
            const std::uint32_t point = spare_[i];
            order_[place[octant_of(positions_[point], key.level)]++] = point;
        }
        // Before the children, so that the sink sees a parent first.
        emit(key, begin, kept);
        for (unsigned o = 0; o < 8; ++o)
            if (starts[o + 1] > starts[o]) subtree(key.child(o), starts[o], starts[o + 1]);
    }

    void emit(const voxel_key& key, std::size_t begin, std::size_t end)
    {
        const std::size_t length = layout_.record_length;
        // The buffer is reused by the next node, so the sink may use the records only during the
        // call.
        chunk_.resize((end - begin) * length);
        for (std::size_t i = begin; i < end; ++i)
            std::memcpy(chunk_.data() + (i - begin) * length, records_.data() + std::size_t{order_[i]} * length,
                        length);
        sink_(key, chunk_.data(), end - begin);
    }

    const octree_limits& limits_;
    const record_layout& layout_;
    std::string spill_base_;
    const std::string& output_;
    const node_sink& sink_;
    std::uint32_t grid_;
    int max_level_;
    double low_[3] = {0, 0, 0};
    double size_ = 0;
    // One bit per grid cell, all clear whenever a node starts to sample.
    std::vector<std::uint64_t> occupied_;
    unsigned spills_ = 0;
    // The subtree built in memory: its records, their positions, their order and room to rearrange it.
    std::vector<char> records_;
    std::vector<position> positions_;
    std::vector<std::uint32_t> order_, spare_;
    std::vector<char> chunk_;
};

} // namespace

cube cube_around(const double low[3], const double high[3], double resolution)
{
    cube c;
    double half = 0;
    for (int k = 0; k < 3; ++k) {
        c.center[k] = (low[k] + high[k]) / 2;
        half = std::max(half, (high[k] - low[k]) / 2);
    }
    // Bounds of 100, 40 and 10 with resolution 0.001 give a half size of 50.001 on all axes, from
    // the longest one.
    c.halfsize = half + resolution;
    return c;
}

void build_octree(const octree_input& input, const cube& space, const octree_limits& limits,
                  const std::string& spill_base, const std::string& output, const node_sink& sink)
{
    std::FILE* file = std::fopen(input.path.c_str(), "rb");
    if (!file) fail("open", output);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, std::fclose);
    errno = 0;
    if (std::fseek(file, static_cast<long>(input.from), SEEK_SET) != 0) fail("read", output);
    builder b(space, limits, input.layout, spill_base, output, sink);
    // Closed once read through, so that removing it gives its room back.
    b.read_through = [&] {
        // Closed before the caller's callback runs, as that may remove the file. from_file reads
        // nothing more from it after this point.
        closer.reset();
        if (input.read_through) input.read_through();
    };
    // The empty braces are the root's key, level 0 at 0, 0, 0. The callback must be set by now,
    // since this call runs the whole build.
    b.from_file({}, file, input.count);
}

} // namespace tervox_convert::copc
