// The LAS writer: the records (las_records.h) as they come, then at the end moved to
// the centre in place and the header written again over the first.

#include "point_writer.h"

#include "conversion_error.h"
#include "las_records.h"

namespace tervox_convert {

namespace {

class las_writer final : public point_writer {
public:
    las_writer(output_file& file, writer_layout layout) : file_(file), records_(file.path(), layout)
    {
        if (!file_.rewritable())
            throw conversion_error("LAS output goes back over its points at the end, which \"" + file_.path() +
                                   "\" cannot: write LAS to a file");
        file_.write(las::header_and_records({}));
    }

    void write(const point_batch& batch, std::uint64_t frame) override
    {
        records_.add(batch, frame, body_);
        file_.write(body_);
        body_.clear();
    }

    void finish() override
    {
        records_.finish(body_);
        file_.write(body_);
        if (records_.points() != 0) {
            const std::array<std::int64_t, 3> shift = records_.shift();
            file_.rewrite_records(las::point_data_offset, las::record_bytes,
                                  [&](char* records, std::size_t count) { las::move_records(records, count, shift); });
        }
        file_.overwrite_start(las::header_and_records(records_.header()));
    }

private:
    output_file& file_;
    las::record_maker records_;
    std::string body_;
};

} // namespace

std::unique_ptr<point_writer> make_las_writer(output_file& file, writer_layout layout)
{
    return std::make_unique<las_writer>(file, layout);
}

} // namespace tervox_convert
