// A cloud-optimised LAZ file: the LAS writer's header, records and VLRs, with the
// records arranged as an octree, one LAZ chunk a node:
//   header            as the LAS file's, the point format with its compression
//                     bit, the hierarchy as the one EVLR
//   VLRs              the octree's record (user "copc", 1) first: its cube, the
//                     root's spacing, where the root page of the hierarchy lies
//                     and the range of GPS times; the LAZ record; then the LAS
//                     file's own
//   point data        where the chunk table lies (8 bytes), the nodes' chunks,
//                     the chunk table
//   EVLR              the hierarchy (user "copc", 1000), in pages
// The points first go to a LAS file beside the output (as the LAS writer writes
// it), which the octree is then built from, so memory does not grow with the
// points; the temporary files go at the end, on a failure and on an interrupt.
// The nodes' chunks are compressed side by side (--threads) and written in the
// order the octree gives them: the file is the same for any number of threads.

#include "../little_endian.h"
#include "../output_formats.h"
#include "../point_writer.h"
#include "hierarchy.h"
#include "laz_chunks.h"
#include "octree.h"

#include "conversion_error.h"
#include "../las_layout.h"
#include "progress_line.h"
#include "staged_file.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tervox_convert {

namespace {

constexpr std::size_t vlr_header_bytes = 54;
constexpr std::size_t evlr_header_bytes = 60;
constexpr std::size_t info_bytes = 160;
constexpr std::uint16_t info_record = 1, hierarchy_record = 1000, laz_record = 22204;
constexpr int page_levels = 3;

// Places in the public header.
constexpr std::size_t header_size_at = 94, point_data_offset_at = 96, vlr_count_at = 100, point_format_at = 104,
                      record_length_at = 105, scale_at = 131, offset_at = 155, bounds_at = 179, evlr_start_at = 235,
                      evlr_count_at = 243, point_count_at = 247;

template <class Number>
Number read_at(const char* bytes, std::size_t at)
{
    std::make_unsigned_t<
        std::conditional_t<std::is_floating_point_v<Number>,
                           std::conditional_t<sizeof(Number) == 8, std::uint64_t, std::uint32_t>, Number>>
        bits = 0;
    for (std::size_t i = 0; i < sizeof bits; ++i)
        bits = static_cast<decltype(bits)>(bits | static_cast<decltype(bits)>(static_cast<unsigned char>(bytes[at + i]))
                                                      << (8 * i));
    if constexpr (std::is_floating_point_v<Number>)
        return std::bit_cast<Number>(bits);
    else
        return static_cast<Number>(bits);
}
template <class Number>
Number read_at(const std::string& bytes, std::size_t at)
{
    return read_at<Number>(bytes.data(), at);
}

template <class Number>
void write_at(std::string& bytes, std::size_t at, Number value)
{
    put_little_endian(bytes.data() + at, value);
}

std::string record_header(std::size_t header_bytes, const char* user, std::uint16_t id, std::uint64_t length,
                          const char* description)
{
    std::string h(header_bytes, '\0');
    std::memcpy(h.data() + 2, user, std::strlen(user));
    write_at(h, 18, id);
    if (header_bytes == evlr_header_bytes) {
        write_at(h, 20, length);
        std::memcpy(h.data() + 28, description, std::strlen(description));
    } else {
        write_at(h, 20, static_cast<std::uint16_t>(length));
        std::memcpy(h.data() + 22, description, std::strlen(description));
    }
    return h;
}

// The temporary files' names: beside the output, or for an output that is no file
// (a device) in the temporary folder.
std::string spill_base_of(const std::string& output)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(output, error);
    if (!error && fs::exists(status) && !fs::is_regular_file(status))
        return (fs::temp_directory_path(error) / ("tervox-convert-" + fs::path(output).filename().string())).string();
    return output;
}

// A node on its way to the file.
struct pending_node {
    copc::voxel_key key;
    std::string records;
    std::size_t count = 0;
    std::string chunk;
};

// Points of nodes compressed side by side at a time.
constexpr std::uint64_t pending_bound = 2'000'000;

void compress_side_by_side(std::vector<pending_node>& nodes, unsigned threads, std::size_t record_length)
{
    std::atomic<std::size_t> next{0};
    std::mutex failure_lock;
    std::exception_ptr failure;
    const auto work = [&] {
        for (std::size_t i; (i = next++) < nodes.size();) {
            try {
                pending_node& node = nodes[i];
                node.chunk = copc::compress_chunk(node.records.data(), node.count, record_length);
                std::string().swap(node.records);
            } catch (...) {
                const std::lock_guard<std::mutex> hold(failure_lock);
                if (!failure) failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < threads && t < nodes.size(); ++t) helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);
}

class copc_writer final : public point_writer {
public:
    copc_writer(output_file& file, writer_layout layout)
        : file_(file), progress_(layout.progress),
          threads_(layout.threads ? layout.threads : std::max(1u, std::thread::hardware_concurrency())),
          spill_base_(spill_base_of(file.path())), points_file_(spill_base_ + ".points")
    {
        if (!file_.rewritable())
            throw conversion_error("COPC output goes back to its header at the end, which \"" + file_.path() +
                                   "\" cannot: write COPC to a file");
        points_ = std::make_unique<output_file>(points_file_.temporary_path());
        las_ = make_las_writer(*points_, layout);
    }

    void write(const point_batch& batch, std::uint64_t frame) override
    {
        naming_the_output([&] { las_->write(batch, frame); });
    }

    void finish() override
    {
        naming_the_output([&] {
            las_->finish();
            points_->commit();
        });
        const std::string las_start = read_las_start();
        const std::uint64_t count = read_at<std::uint64_t>(las_start, point_count_at);
        const unsigned format = static_cast<unsigned char>(las_start[point_format_at]);
        if (format < 6 || format > 8)
            throw conversion_error("COPC holds point data record formats 6 to 8, not the format " +
                                   std::to_string(format) + " of the LAS records for \"" + file_.path() + "\"");
        copc::octree_input input;
        input.path = points_file_.temporary_path();
        input.from = read_at<std::uint32_t>(las_start, point_data_offset_at);
        input.count = count;
        // The LAS file goes once the octree has read it through, so that it and the temporary files of
        // the octree do not take up the disk together.
        input.read_through = [this] {
            std::error_code ignored;
            std::filesystem::remove(points_file_.temporary_path(), ignored);
        };
        input.layout.record_length = read_at<std::uint16_t>(las_start, record_length_at);
        double low[3], high[3];
        for (std::size_t k = 0; k < 3; ++k) {
            input.layout.scale[k] = read_at<double>(las_start, scale_at + 8 * k);
            input.layout.offset[k] = read_at<double>(las_start, offset_at + 8 * k);
            high[k] = read_at<double>(las_start, bounds_at + 16 * k);
            low[k] = read_at<double>(las_start, bounds_at + 16 * k + 8);
        }
        const double resolution = *std::max_element(input.layout.scale, input.layout.scale + 3);
        const copc::cube space = copc::cube_around(low, high, resolution);
        copc::octree_limits limits;
        // A smaller bound on the points built in memory, for the tests of the way through the temporary files.
        if (const char* bound = std::getenv("TERVOX_CONVERT_MEMORY_POINTS"))
            limits.memory_points = std::strtoull(bound, nullptr, 10);

        // The start with room for its final values, then the chunks.
        const std::string placeholder = file_start(las_start, space, 0, {}, 0, 0, 0);
        file_.write(placeholder);
        file_.write(std::string(8, '\0'));
        std::uint64_t at = placeholder.size() + 8;
        std::vector<copc::node_entry> nodes;
        std::vector<copc::chunk_size> chunks;
        double time_low = std::numeric_limits<double>::infinity(), time_high = -time_low;
        std::uint64_t placed = 0;
        tervox_tools::progress_line line(progress_, "tervox-convert: octree", tervox_tools::progress_unit::points,
                                         count);
        // The nodes wait until they hold enough points, then are compressed side by side
        // and written in the order they came, which the threads do not change.
        std::vector<pending_node> pending;
        std::uint64_t pending_points = 0;
        const auto write_pending = [&] {
            compress_side_by_side(pending, threads_, input.layout.record_length);
            for (const pending_node& node : pending) {
                if (node.chunk.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
                    throw conversion_error("a node of " + std::to_string(node.count) + " points of \"" + file_.path() +
                                           "\" compresses to more than 2 GB");
                file_.write(node.chunk);
                nodes.push_back({node.key, at, static_cast<std::int32_t>(node.chunk.size()),
                                 static_cast<std::int32_t>(node.count)});
                chunks.push_back({node.count, node.chunk.size()});
                at += node.chunk.size();
                placed += node.count;
            }
            line.update(placed);
            pending.clear();
            pending_points = 0;
        };
        copc::build_octree(input, space, limits, spill_base_, file_.path(),
                           [&](const copc::voxel_key& key, const char* records, std::size_t n) {
                               for (std::size_t i = 0; i < n; ++i) {
                                   const double t =
                                       read_at<double>(records + i * input.layout.record_length, las::gps_time_at);
                                   time_low = std::min(time_low, t);
                                   time_high = std::max(time_high, t);
                               }
                               pending.push_back({key, std::string(records, n * input.layout.record_length), n, {}});
                               pending_points += n;
                               if (pending_points >= pending_bound) write_pending();
                           });
        write_pending();
        line.finish();
        if (count == 0) time_low = time_high = 0;

        const std::uint64_t table_at = at;
        const std::string table = copc::chunk_table(chunks);
        file_.write(table);
        at += table.size();
        const std::uint64_t evlr_at = at;
        int levels_a_page = page_levels;
        // Pages of one level, for the tests of a reader's walk through many pages.
        if (const char* levels = std::getenv("TERVOX_CONVERT_PAGE_LEVELS"))
            levels_a_page = std::max(1, std::atoi(levels));
        const copc::hierarchy_pages pages = copc::layout_hierarchy(nodes, evlr_at + evlr_header_bytes, levels_a_page);
        file_.write(record_header(evlr_header_bytes, "copc", hierarchy_record, pages.bytes.size(), "octree nodes"));
        file_.write(pages.bytes);

        std::string start = file_start(las_start, space, evlr_at + evlr_header_bytes, pages.root_page_bytes, time_low,
                                       time_high, evlr_at);
        char table_offset[8];
        put_little_endian(table_offset, table_at);
        start.append(table_offset, 8);
        file_.overwrite_start(start);
    }

private:
    // A failure on the points' temporary file names the output that it is for.
    template <class Work>
    void naming_the_output(Work work)
    {
        try {
            work();
        } catch (const conversion_error& e) {
            std::string message = e.what();
            const std::string temporary = "\"" + points_file_.temporary_path() + "\"";
            for (std::size_t at; (at = message.find(temporary)) != std::string::npos;)
                message.replace(at, temporary.size(), "the temporary file beside \"" + file_.path() + "\"");
            throw conversion_error(message);
        }
    }

    // The LAS file's header and VLRs.
    std::string read_las_start() const
    {
        const std::string& path = points_file_.temporary_path();
        std::FILE* file = std::fopen(path.c_str(), "rb");
        std::string bytes(las::header_bytes, '\0');
        errno = 0;
        bool read = file && std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
        if (read) {
            const std::uint32_t offset = read_at<std::uint32_t>(bytes, point_data_offset_at);
            read = offset >= bytes.size();
            if (read) {
                bytes.resize(offset);
                read = std::fread(bytes.data() + las::header_bytes, 1, offset - las::header_bytes, file) ==
                       offset - las::header_bytes;
            }
        }
        const int error = errno;
        if (file) std::fclose(file);
        if (!read)
            throw conversion_error("cannot read back the temporary file beside \"" + file_.path() + "\"" +
                                   (error ? std::string(": ") + std::strerror(error) : std::string()));
        return bytes;
    }

    // The header and VLRs of the output.
    std::string file_start(const std::string& las_start, const copc::cube& space, std::uint64_t root_page_at,
                           std::uint64_t root_page_bytes, double time_low, double time_high,
                           std::uint64_t evlr_at) const
    {
        const std::size_t header_size = read_at<std::uint16_t>(las_start, header_size_at);
        std::string info(info_bytes, '\0');
        for (std::size_t k = 0; k < 3; ++k) write_at(info, 8 * k, space.center[k]);
        write_at(info, 24, space.halfsize);
        write_at(info, 32, 2 * space.halfsize / static_cast<double>(1 << copc::octree_limits{}.grid_bits));
        write_at(info, 40, root_page_at);
        write_at(info, 48, root_page_bytes);
        write_at(info, 56, time_low);
        write_at(info, 64, time_high);
        const std::size_t record_length = read_at<std::uint16_t>(las_start, record_length_at);
        const std::string laz = copc::laz_record_payload(record_length);

        std::string start = las_start.substr(0, header_size);
        start += record_header(vlr_header_bytes, "copc", info_record, info_bytes, "octree");
        start += info;
        start += record_header(vlr_header_bytes, "laszip encoded", laz_record, laz.size(), "compression");
        start += laz;
        start += las_start.substr(header_size);
        write_at(start, point_data_offset_at, static_cast<std::uint32_t>(start.size()));
        write_at(start, vlr_count_at, read_at<std::uint32_t>(las_start, vlr_count_at) + 2);
        start[point_format_at] = static_cast<char>(las_start[point_format_at] | 0x80);
        write_at(start, evlr_start_at, evlr_at);
        write_at(start, evlr_count_at, std::uint32_t{1});
        return start;
    }

    output_file& file_;
    bool progress_;
    unsigned threads_;
    std::string spill_base_;
    staged_file points_file_; // the LAS file of the points, under the name that its output_file commits to
    std::unique_ptr<output_file> points_;
    std::unique_ptr<point_writer> las_;
};

} // namespace

std::unique_ptr<point_writer> make_copc_writer(output_file& file, writer_layout layout)
{
    return std::make_unique<copc_writer>(file, layout);
}

namespace {

const format_registration copc_format({80, "copc", ".copc.laz", make_copc_writer, "the point source ID",
                                       "cloud-optimised LAZ 1.4 (COPC 1.0): the LAS records in an octree, one\n"
                                       "LAZ chunk a node, coarse points in the upper nodes, with the hierarchy\n"
                                       "of the nodes; built through temporary files beside the output; --scale,\n"
                                       "--crs",
                                       true});

} // namespace

} // namespace tervox_convert
