#pragma once
// The records of a LAS file as the LAS and the LAZ writers write them: each point's
// record (LAS 1.4 record format 6, or on request LAS 1.2 record format 1), the
// returns numbered once a shot is complete, the bounds and counts for the header.
// The records come with offset 0; only the end tells the offset (the cloud's
// centre), by which move_records then moves them.

#include "las_layout.h"
#include "point_writer.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace tervox_convert::las {

class record_maker {
public:
    // path: the output file, for messages.
    record_maker(std::string path, writer_layout layout);

    // Appends the records of the shots that the batch completes to out.
    void add(const point_batch& batch, std::uint64_t frame, std::string& out);
    // Appends the records of the shots still open (their last echoes never came).
    void finish(std::string& out);

    std::uint64_t points() const { return points_; }
    std::size_t record_bytes() const { return record_bytes_; }
    // The header's values and the move of every record's coordinates, after finish.
    header_values header() const;
    std::array<std::int64_t, 3> shift() const;

private:
    double centre(int k) const;
    std::int32_t scaled(double metres, int k);
    void append_record(std::string& shot, const point_batch& batch, std::uint32_t i, std::uint64_t frame);
    void complete(std::string& shot, std::string& out);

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
};

// Moves count records of record_bytes each in place by shift (units of the scale).
void move_records(char* records, std::size_t count, std::size_t record_bytes, const std::array<std::int64_t, 3>& shift);

} // namespace tervox_convert::las
