#pragma once
// The records of a LAS file as the LAS and the LAZ writers write them: each point's
// record (LAS 1.4 record format 6, or on request LAS 1.2 record format 1), the
// returns numbered once a shot is complete, the bounds and counts for the header.
// The records come with offset 0; only the end tells the offset (the cloud's
// centre), by which move_records then moves them. A maker that follows the centre
// writes each batch's records at the centre of the points so far instead, and at
// the end tells which runs of records the final centre still moves: a scan that
// sweeps its scene again and again has found its bounds after its first sweep,
// and the records after it need no second pass.

#include "las_layout.h"
#include "point_writer.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tervox_convert::las {

class record_maker {
public:
    // path: the output file, for messages.
    record_maker(std::string path, writer_layout layout);

    // Writes the records from the next batch on at the centre of the points so far.
    void follow_centre() { follow_ = true; }

    // Appends the records of the shots that the batch completes to out.
    void add(const point_batch& batch, std::uint64_t frame, std::string& out);
    // Appends the records of the shots still open (their last echoes never came).
    void finish(std::string& out);

    std::uint64_t points() const { return points_; }
    std::size_t record_bytes() const { return record_bytes_; }
    // The header's values and the move of every record's coordinates, after finish.
    header_values header() const;
    std::array<std::int64_t, 3> shift() const;
    // A run of records, from record `first` on, and the move that the final centre
    // still makes of them.
    struct move {
        std::uint64_t first, count;
        std::array<std::int64_t, 3> shift;
    };
    // After finish: the runs that still move, in order (all records for a maker
    // that does not follow the centre).
    std::vector<move> moves() const;

private:
    double centre(int k) const;
    std::array<std::int64_t, 3> shift_of_bounds() const;
    void follow();
    std::int32_t scaled(double metres, int k);
    // The batch's coordinates in units into units_, and the bounds with them.
    void scale(const point_batch& batch);
    void append_record(std::string& shot, const point_batch& batch, std::uint32_t i, std::uint64_t frame);
    // Writes the point's record over record_bytes_ zero bytes at record.
    void make_record(char* record, const point_batch& batch, std::uint32_t i, std::uint64_t frame);
    void complete(std::string& shot, std::string& out);
    // complete() into room made beforehand at out; returns the end of what it wrote.
    char* complete(std::string& shot, char* out);

    std::string path_;
    writer_layout layout_;
    bool v12_;
    std::size_t record_bytes_;
    std::size_t max_returns_;
    std::int64_t units_per_metre_;
    std::map<std::uint16_t, std::string> shots_; // each job's shot whose last echo is still to come
    std::uint64_t points_ = 0;
    std::array<std::uint64_t, max_returns> by_return_{};
    std::int64_t low_[3], high_[3];
    std::vector<std::int32_t> units_; // the batch's coordinates, 3 a point
    bool follow_ = false;
    std::array<std::int64_t, 3> applied_{0, 0, 0}; // the shift in the records being made
    struct run {
        std::uint64_t first;
        std::array<std::int64_t, 3> shift;
    };
    std::vector<run> runs_{run{0, {0, 0, 0}}}; // the shift of the records from `first` on
};

// Moves count records of record_bytes each in place by shift (units of the scale).
void move_records(char* records, std::size_t count, std::size_t record_bytes, const std::array<std::int64_t, 3>& shift);

} // namespace tervox_convert::las
