#pragma once
// Reading waveform data files and their index files: the file header, the records with their
// times rebuilt from the predicted residuals and their blocks decompressed, the index entries,
// and the check of an index against its data file.

#include "bpl/bit_position.h"
#include "bpl/bstream.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tervox_wfm {

// A file that is not a waveform data or index file, or is damaged; the message names the file
// and the byte where reading stopped.
class wfm_read_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file that cannot be opened or read at all.
class wfm_open_error : public wfm_read_error {
public:
    using wfm_read_error::wfm_read_error;
};

struct facet_geometry {
    std::array<double, 3> p{}, r{}, q{};
    double d = 0.0;
};

struct file_header {
    std::string header_text_1, header_text_3, third_text;
    double speed_of_light = 0.0;
    double sample_interval = 0.0;
    bool pps_mode = false;
    unsigned num_facets = 0;
    double t0 = 0.0;
    double r0 = 0.0;
    std::array<double, 3> laser_origin{}, laser_direction{}, origin_minus_mirror_center{};
    std::vector<facet_geometry> facets;
};

struct block {
    std::int64_t time_offset = 0; // picoseconds after the record time
    double time = 0.0; // record time + offset
    unsigned channel = 0;
    std::vector<std::uint16_t> words; // as stored
    bool plain = false; // stored uncompressed (a difference did not fit 15 bits)
    bool decoded = false; // the words are a sample block of either stored form
    std::vector<std::uint16_t> samples; // when decoded; compressed blocks come padded to a multiple of 8
};

struct record {
    bpl::bit_position position; // of the record's first bit in the data file
    std::int64_t time_residual = 0;
    std::int64_t reference_time_residual = 0;
    double time = 0.0;
    double reference_time = 0.0;
    double line_angle = 0.0;
    double frame_angle = 0.0;
    bool pps_locked = false;
    unsigned facet = 0;
    std::vector<block> blocks;
};

// Reads a data file record by record.
class data_reader {
public:
    // Opens the file and reads its magic and (when there are records) its header.
    explicit data_reader(const std::string& path);

    // False for a file that holds only the magic: no header, no records.
    bool has_header() const { return has_header_; }
    const file_header& header() const { return header_; }

    // The next record; false after the last one.
    bool next(record& r);

private:
    [[noreturn]] void fail(const std::string& what);
    void check(const char* what);
    void read_header();
    void read_block(record& r, block& b);
    double rebuild(std::int64_t residual, double origin, double& previous, double& increment);

    std::string path_;
    bpl::ifbstream in_;
    std::int64_t file_bits_ = 0;
    bool has_header_ = false;
    file_header header_;
    // The decoder's predictor state: it continues from the times it rebuilds.
    double previous_ = 0.0, increment_ = 0.0;
    double reference_previous_ = 0.0, reference_increment_ = 0.0;
};

struct index_entry {
    double time = 0.0;
    double reference_time = 0.0;
    std::uint32_t byte_offset = 0; // modulo 2^32
    unsigned bit = 0;
};

struct index_file {
    std::uint32_t entry_bits = 0;
    std::uint32_t entry_count = 0;
    std::vector<index_entry> entries; // as many as the count says
};

// Reads a whole index file.
index_file read_index(const std::string& path);

// What the index check needs of a record.
struct record_summary {
    bpl::bit_position position;
    std::int64_t time_residual = 0;
    std::int64_t reference_time_residual = 0;
};
record_summary summary_of(const record& r);

// The differences between an index and the records of its data file, one text each; empty
// when the index belongs to the data. Entries must hold the record positions exactly, the
// first entry t0 and r0 exactly, and every entry a time that agrees with the record's
// residual (to a few picoseconds: the index keeps the writer's times, which a reader of the
// data file alone can only approach).
std::vector<std::string> compare_index(const index_file& index, const file_header& header,
                                       const std::vector<record_summary>& records);

} // namespace tervox_wfm
