// The LAZ writer: the same records as the LAS writer (las_records.h), in chunks of
// 50,000 points compressed side by side (chunk_pipeline.h). A record's coordinates
// are final only at the end (they move to the cloud's centre), so the records wait
// in a file beside the output until then; at the end they are read back a chunk at a
// time, each chunk compressed by the next free thread and written in order, and the
// header, the LAZ record and the place of the chunk table are written again over the
// first. The chunks do not depend on each other or on the threads: the file is the
// same for any number of threads.

#include "output_formats.h"
#include "point_writer.h"

#include "conversion_error.h"
#include "chunk_pipeline.h"
#include "laz_chunk.h"
#include "las_records.h"
#include "little_endian.h"
#include "staged_file.h"

#include "base/utf8_path.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace tervox_convert {

namespace {

using tervox_tools::staged_file;

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Everything before the first chunk: the header, the Extra Bytes and LAZ records, and
// the chunk table's offset.
std::string start_of_file(las::header_values header, std::uint64_t chunk_table_at)
{
    header.compressed = true;
    const las::variable_length_record laz{
        std::string(laz::vlr_user_id), laz::vlr_record_id, "compression of the points",
        as_text(laz::laz_vlr_payload(static_cast<std::uint16_t>(las::extra_bytes), laz::chunk_points))};
    std::string bytes = las::header_and_records(header, {}, {laz});
    char offset[8];
    put_little_endian(offset, chunk_table_at);
    return bytes.append(offset, sizeof offset);
}

// The records until the end, in a file beside the output that goes with the writer.
class record_file {
public:
    explicit record_file(const std::string& output) : output_(output), staged_(output + ".points")
    {
        file_ = tessel::open_utf8_file(staged_.temporary_path(), "w+b");
        if (!file_) fail("create");
    }
    ~record_file()
    {
        if (file_) std::fclose(file_);
    }
    record_file(const record_file&) = delete;
    record_file& operator=(const record_file&) = delete;

    void write(const std::string& bytes)
    {
        if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) fail("write");
    }
    void rewind()
    {
        if (std::fflush(file_) != 0) fail("write");
        if (std::fseek(file_, 0, SEEK_SET) != 0) fail("read back");
    }
    void read(std::string& into, std::size_t bytes)
    {
        into.resize(bytes);
        if (std::fread(into.data(), 1, bytes, file_) != bytes) fail("read back");
    }

private:
    [[noreturn]] void fail(const char* doing) const
    {
        const int error = errno;
        // Named as the output they are written for: the file beside it is the writer's own.
        std::string message = std::string("cannot ") + doing + " \"" + output_ + "\"";
        if (error != 0) message += std::string(": ") + std::strerror(error);
        throw tervox_tools::conversion_error(message);
    }

    std::string output_;
    staged_file staged_; // never committed: removed at the end, on a failure and on an interrupt
    std::FILE* file_ = nullptr;
};

class laz_writer final : public point_writer {
public:
    laz_writer(output_file& file, writer_layout layout)
        : file_(file), settings_(layout.las), records_(file.path(), layout),
          threads_(layout.threads ? layout.threads : std::max(1u, std::thread::hardware_concurrency()))
    {
        if (settings_.minor_version != 4)
            throw conversion_error("LAZ output holds LAS 1.4 records, not LAS 1." +
                                   std::to_string(settings_.minor_version) + " (\"" + file_.path() + "\")");
        if (!file_.rewritable())
            throw conversion_error("LAZ output goes back to its start at the end, which \"" + file_.path() +
                                   "\" cannot: write LAZ to a file");
        spill_.emplace(file_.path());
        file_.write(start_of_file(placeholder(), 0));
    }

    void write(const point_batch& batch, std::uint64_t frame) override
    {
        records_.add(batch, frame, body_);
        spill_->write(body_);
        body_.clear();
    }

    void finish() override
    {
        records_.finish(body_);
        spill_->write(body_);
        body_.clear();
        spill_->rewind();
        const std::uint64_t points = records_.points();
        const std::array<std::int64_t, 3> shift = records_.shift();
        auto points_in = [&](std::size_t k) {
            return static_cast<std::uint32_t>(
                std::min<std::uint64_t>(laz::chunk_points, points - std::uint64_t{k} * laz::chunk_points));
        };
        std::uint64_t at = start_of_file(placeholder(), 0).size();
        std::vector<laz::chunk_entry> table;
        laz::compress_chunks(
            (points + laz::chunk_points - 1) / laz::chunk_points, static_cast<std::uint16_t>(las::record_bytes),
            threads_,
            {[&](std::size_t k, std::string& records) { spill_->read(records, points_in(k) * las::record_bytes); },
             [&](std::size_t k, std::string& records) {
                 las::move_records(records.data(), points_in(k), las::record_bytes, shift);
             },
             [&](std::size_t k, const std::vector<std::uint8_t>& chunk) {
                 file_.write({reinterpret_cast<const char*>(chunk.data()), chunk.size()});
                 table.push_back({points_in(k), static_cast<std::uint32_t>(chunk.size())});
                 at += chunk.size();
             }});
        spill_.reset();
        file_.write(as_text(laz::laz_chunk_table(table, false)));
        file_.overwrite_start(start_of_file(records_.header(), at));
    }

private:
    // The header before the points are known: its size is the final one.
    las::header_values placeholder() const
    {
        las::header_values header;
        header.settings = settings_;
        return header;
    }

    output_file& file_;
    las::settings settings_;
    las::record_maker records_;
    unsigned threads_;
    std::optional<record_file> spill_;
    std::string body_;
};

} // namespace

std::unique_ptr<point_writer> make_laz_writer(output_file& file, writer_layout layout)
{
    return std::make_unique<laz_writer>(file, layout);
}

namespace {

const format_registration laz_format({70, "laz", ".laz", make_laz_writer, "the point source ID",
                                      "the same LAS 1.4 records compressed as LAZ, in chunks of 50,000\n"
                                      "points compressed side by side (--threads); --scale, --crs",
                                      true});

} // namespace

} // namespace tervox_convert
