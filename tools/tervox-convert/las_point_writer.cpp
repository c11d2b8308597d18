// The LAS writer: the records (las_records.h) as they come, each batch's at the
// centre of the points so far, then at the end those that the final centre still
// moves moved in place, and the header written again over the first.

#include "output_formats.h"
#include "point_writer.h"

#include "conversion_error.h"
#include "las_records.h"

namespace tervox_convert {

namespace {

// The header is written twice at one size: the constructor's copy holds the place, since its
// length follows from the settings alone, and finish() overwrites it once counts, bounds and
// offset are known.
class las_writer final : public point_writer {
public:
    las_writer(output_file& file, writer_layout layout)
        : file_(file), settings_(layout.las), records_(file.path(), layout)
    {
        if (!file_.rewritable())
            throw conversion_error("LAS output goes back over its points at the end, which \"" + file_.path() +
                                   "\" cannot: write LAS to a file");
        las::header_values header;
        header.settings = settings_;
        file_.write(las::header_and_records(header));
        // The first batch is still made at shift 0, as a centre exists only after its points are
        // in; finish() moves those records if the final centre differs.
        records_.follow_centre();
    }

    void write(const point_batch& batch, std::uint64_t frame) override
    {
        records_.add(batch, frame, body_);
        file_.write(body_);
        // add() appends, so a body left full would be written again with the next batch.
        body_.clear();
    }

    void finish() override
    {
        // Must precede moves() and header(): the shots still open add to the point count that both
        // use.
        records_.finish(body_);
        file_.write(body_);
        const std::size_t record_bytes = records_.record_bytes();
        // With LAS 1.4 and no WKT, points begin at 375 + 54 + 6 * 192 = 1581, so a run from record
        // 1000 starts at 1581 + 1000 * 50 = 51581.
        for (const las::record_maker::move& m : records_.moves())
            file_.rewrite_records(
                las::point_data_offset_of(settings_) + m.first * record_bytes, record_bytes, m.count,
                [&](char* records, std::size_t count) { las::move_records(records, count, record_bytes, m.shift); });
        file_.overwrite_start(las::header_and_records(records_.header()));
    }

private:
    output_file& file_;
    las::settings settings_;
    las::record_maker records_;
    std::string body_;
};

} // namespace

// The writer keeps a reference to file, which must outlive it.
std::unique_ptr<point_writer> make_las_writer(output_file& file, writer_layout layout)
{
    return std::make_unique<las_writer>(file, layout);
}

namespace {

const format_registration las_format({60, "las", ".las", make_las_writer, "the point source ID",
                                      "LAS 1.4, point data record format 6: coordinates to 0.1 mm, intensity\n"
                                      "from amplitude, returns from the echoes, GPS time, facet as scanner\n"
                                      "channel, job as point source ID, and the attributes and frame as Extra\n"
                                      "Bytes (the README's table gives the mapping); --las-version 1.2 for\n"
                                      "record format 1, --scale, --crs",
                                      true});

} // namespace

} // namespace tervox_convert
