/*
 * Decodes waveform data files bit by bit and checks an index file against the records found. The
 * data_reader constructor verifies the magic and reads the header; next then walks the records in
 * file order, because each record's times are predicted from those rebuilt before it. Reads are
 * made in groups, and a failed stream is turned into an exception after each group. compare_index
 * works on the residuals as stored, not on the rebuilt times, so the drift of rebuilding stays out
 * of the comparison.
 */
#include "wfm_reader.h"

#include "wfm/sample_compression.h"
#include "wfm/wfm_format.h"
#include "wfm/zigzag.h"

#include "base/utf8_path.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>

namespace tervox_wfm {
namespace fmt = tessel::wfm_format;

namespace {

// Header texts come from 16-byte fields; anything much longer is not a header.
constexpr std::size_t max_text_length = 4096;
// The shortest record: two 1-bit codes, two angles, the flag, facet and block count.
constexpr std::int64_t min_record_bits = 1 + 1 + 32 + 32 + 1 + 3 + 5;

// The size is given in bits so that it can be set against bit positions. Asking for it also
// catches a missing file early, with the system's reason in the message.
std::int64_t file_bits(const std::string& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(tessel::utf8_path_or_empty(path), error);
    if (error) throw wfm_open_error("Cannot read \"" + path + "\": " + error.message() + ".");
    return static_cast<std::int64_t>(size) * 8;
}

// The bit is named only when it is not zero: "byte 40", but "byte 40 bit 3".
std::string position_text(bpl::bit_position p)
{
    std::ostringstream text;
    text << "byte " << p.byte;
    if (p.bit != 0) text << " bit " << p.bit;
    return text.str();
}

// Stops at the first wrong byte or failed read, so a file shorter than the 32 bytes is reported as
// having the wrong magic.
bool read_magic(bpl::ifbstream& in, const std::array<unsigned char, 32>& expected)
{
    for (const unsigned char byte : expected)
        if (in.read_unsigned(8) != byte || in.fail()) return false;
    return true;
}

} // namespace

data_reader::data_reader(const std::string& path) : path_(path)
{
    file_bits_ = file_bits(path);
    in_.open(path);
    if (!in_.is_open()) throw wfm_open_error("Cannot open \"" + path + "\" for reading.");
    if (!read_magic(in_, fmt::data_magic)) fail("not a waveform data file (wrong magic)");
    // One more whole byte after the magic means that a header must follow; a file that ends here
    // is valid and has no records.
    if (file_bits_ - fmt::magic_bits >= 8) {
        has_header_ = true;
        read_header();
    }
}

void data_reader::fail(const std::string& what)
{
    // The failure state is cleared first so that the position can be asked for after a failed
    // read; a standard stream gives none while it is failed.
    in_.clear();
    const bpl::bit_position at = in_.tellg();
    throw wfm_read_error("\"" + path_ + "\" " + (at.is_valid() ? "at " + position_text(at) + ": " : ": ") + what + ".");
}

// A failed read leaves the stream failed, so one call covers the whole group of reads before it,
// and the argument names that group in the message.
void data_reader::check(const char* what)
{
    if (in_.fail()) fail(std::string("damaged or cut short while reading ") + what);
}

void data_reader::read_header()
{
    file_header& h = header_;
    h.header_text_1 = in_.read_text(max_text_length);
    h.header_text_3 = in_.read_text(max_text_length);
    h.third_text = in_.read_text(max_text_length);
    check("the header texts");
    h.speed_of_light = in_.read_f64();
    h.sample_interval = in_.read_f64();
    h.pps_mode = in_.read_bool();
    h.num_facets = static_cast<unsigned>(in_.read_unsigned(fmt::num_facets_bits));
    h.t0 = in_.read_f64();
    h.r0 = in_.read_f64();
    // The vectors are stored interleaved: the first component of all three, then the second, then
    // the third. Reading one whole vector after another would mix them up.
    for (unsigned c = 0; c < 3; ++c) {
        h.laser_origin[c] = in_.read_f64();
        h.laser_direction[c] = in_.read_f64();
        h.origin_minus_mirror_center[c] = in_.read_f64();
    }
    h.facets.resize(h.num_facets);
    // Each facet takes ten doubles: nine interleaved components of p, r and q, then d.
    for (facet_geometry& f : h.facets) {
        for (unsigned c = 0; c < 3; ++c) {
            f.p[c] = in_.read_f64();
            f.r[c] = in_.read_f64();
            f.q[c] = in_.read_f64();
        }
        f.d = in_.read_f64();
    }
    check("the file header");
}

// The residual is how many picoseconds a time lies off the straight line through the two before
// it. Starting from zero state, the residuals 0, 1000000, 0 give 0, 1e-6 and 2e-6 seconds after
// origin: the last repeats the step. The state changes in place, so each residual must be applied
// once and in file order.
double data_reader::rebuild(std::int64_t residual, double origin, double& previous, double& increment)
{
    // Floating-point sums depend on their grouping. Regrouping this one can change the last bits,
    // and the state carries the change into the later records.
    const double d = (increment + previous) + static_cast<double>(residual) * 1e-12;
    increment = d - previous;
    previous = d;
    return d + origin;
}

// Overwrites r field by field, so after an exception r may hold a mix of the new record and the
// one before.
bool data_reader::next(record& r)
{
    if (!has_header_) return false;
    r.position = in_.tellg();
    // No record count is stored, so the bits left decide: 0 to 7 are padding, 8 to 74 cannot hold
    // the shortest record of 75 bits, and from 75 on a record is read.
    const std::int64_t left = file_bits_ - r.position.bits();
    if (left < 8) return false; // the padding of the last byte
    if (left < min_record_bits) fail("a record is cut short");
    r.time_residual = tessel::unzigzag(in_.read_omega());
    r.reference_time_residual = tessel::unzigzag(in_.read_omega());
    // Has to come before rebuild, or a residual from a failed read would enter the predictor
    // state.
    check("a record's times");
    // The two times have separate origins and separate predictor state, so neither affects the
    // other.
    r.time = rebuild(r.time_residual, header_.t0, previous_, increment_);
    r.reference_time = rebuild(r.reference_time_residual, header_.r0, reference_previous_, reference_increment_);
    r.line_angle = in_.read_f32();
    r.frame_angle = in_.read_f32();
    r.pps_locked = in_.read_bool();
    r.facet = static_cast<unsigned>(in_.read_unsigned(fmt::facet_bits));
    // Block objects left from the previous record are reused, so read_block must set every field
    // of a block anew.
    r.blocks.resize(in_.read_unsigned(fmt::block_count_bits));
    check("a record");
    for (block& b : r.blocks) read_block(r, b);
    return true;
}

void data_reader::read_block(record& r, block& b)
{
    b.time_offset = tessel::unzigzag(in_.read_omega());
    // Needs r.time to be rebuilt already; an offset of 2500 puts the block 2.5 ns after it.
    b.time = r.time + static_cast<double>(b.time_offset) * 1e-12;
    b.channel = static_cast<unsigned>(in_.read_unsigned(fmt::channel_bits));
    const auto count = static_cast<std::size_t>(in_.read_unsigned(fmt::word_count_bits));
    // Checked before count sizes the word list.
    check("a block");
    b.words.resize(count);
    for (std::uint16_t& w : b.words) w = static_cast<std::uint16_t>(in_.read_unsigned(16));
    check("a block's words");
    // A first word of zero marks the uncompressed form. The test for empty comes first because an
    // empty vector has no words[0].
    b.plain = !b.words.empty() && b.words[0] == 0;
    b.decoded = tessel::decompress_samples(b.words, b.samples);
    // Drops whatever a refused decode or an earlier record left in the reused vector; the raw
    // words stay for the caller.
    if (!b.decoded) b.samples.clear();
}

index_file read_index(const std::string& path)
{
    const std::int64_t bits = file_bits(path);
    bpl::ifbstream in(path);
    if (!in.is_open()) throw wfm_open_error("Cannot open \"" + path + "\" for reading.");
    const auto fail = [&](const std::string& what) { throw wfm_read_error("\"" + path + "\": " + what + "."); };
    if (!read_magic(in, fmt::index_magic)) fail("not a waveform index file (wrong magic)");
    index_file index;
    index.entry_bits = static_cast<std::uint32_t>(in.read_unsigned(32));
    index.entry_count = static_cast<std::uint32_t>(in.read_unsigned(32));
    if (in.fail()) fail("cut short in its header");
    // The loop below reads fields of fixed width, so entries of another size would shift
    // everything after the first.
    if (index.entry_bits != fmt::index_entry_bits)
        fail("entry size " + std::to_string(index.entry_bits) + " instead of " + std::to_string(fmt::index_entry_bits));
    const std::int64_t entry_bits_present = bits - fmt::index_entries_bit;
    // Widened to 64 bits before multiplying, as a large 32-bit count times the entry size would
    // overflow 32 bits.
    const std::int64_t expected = static_cast<std::int64_t>(index.entry_count) * fmt::index_entry_bits;
    // Compared with the file size before the resize, so a false count of four billion ends in this
    // message and not in a huge allocation.
    if (entry_bits_present < expected)
        fail("holds fewer entries than its count " + std::to_string(index.entry_count) + " (an unfinished index?)");
    // Up to 7 bits after the last entry are the padding of its last byte; a whole byte more is
    // not.
    if (entry_bits_present >= expected + 8)
        fail("holds more entries than its count " + std::to_string(index.entry_count) + " (an unfinished index?)");
    index.entries.resize(index.entry_count);
    for (index_entry& e : index.entries) {
        e.time = in.read_f64();
        e.reference_time = in.read_f64();
        e.byte_offset = static_cast<std::uint32_t>(in.read_unsigned(fmt::index_offset_bits));
        e.bit = static_cast<unsigned>(in.read_unsigned(fmt::index_bit_index_bits));
    }
    if (in.fail()) fail("cut short in its entries");
    return index;
}

record_summary summary_of(const record& r) { return {r.position, r.time_residual, r.reference_time_residual}; }

namespace {

// How far the residual that an index's times imply may lie from the stored one: the index
// times are within 1 ps of the writer's, which gives up to 4 ps in a second difference, plus
// the truncation and the rounding of times of this magnitude.
double residual_tolerance(double magnitude)
{
    // The gap to the next larger double, which grows with the time. Near 1 s it adds almost
    // nothing to the 5 ps; at 100000 s it is about 14.6 ps, which makes the tolerance about 238
    // ps.
    const double ulp =
        std::nextafter(std::fabs(magnitude), std::numeric_limits<double>::infinity()) - std::fabs(magnitude);
    return 5.0 + 16.0 * ulp * 1e12;
}

// Compares one of the two times of every entry with the records' residuals.
void compare_times(const index_file& index, const std::vector<record_summary>& records, double origin, bool reference,
                   std::vector<std::string>& problems)
{
    const char* name = reference ? "reference time" : "time";
    double previous = 0.0, increment = 0.0;
    for (std::size_t i = 0; i < records.size() && i < index.entries.size(); ++i) {
        const double t = reference ? index.entries[i].reference_time : index.entries[i].time;
        const std::int64_t stored = reference ? records[i].reference_time_residual : records[i].time_residual;
        const double d = t - origin;
        // Reverses rebuild: index times 0, 1e-6 and 2e-6 s after origin imply the residuals 0,
        // 1000000 and 0.
        const double implied = (d - previous - increment) * 1e12;
        // Written as "not within" instead of "greater than", so that a NaN time, for which every
        // such comparison is false, is reported too.
        if (i == 0 ? t != origin : !(std::fabs(implied - static_cast<double>(stored)) <= residual_tolerance(t))) {
            std::ostringstream text;
            text.precision(17);
            text << "entry " << i << ": " << name << " " << t << " does not match the record (residual " << stored
                 << " ps, the index implies " << implied << " ps)";
            problems.push_back(text.str());
        }
        // Goes on from the index's own times, so small errors do not add up. One entry that is
        // 1000 ps late shifts the implied residuals by +1000, -2000 and +1000, so it can be
        // reported for the two entries after it as well.
        increment = d - previous;
        previous = d;
    }
}

} // namespace

std::vector<std::string> compare_index(const index_file& index, const file_header& header,
                                       const std::vector<record_summary>& records)
{
    std::vector<std::string> problems;
    // A different count does not end the check; the entries that both sides have are still
    // compared.
    if (index.entries.size() != records.size())
        problems.push_back("the index has " + std::to_string(index.entries.size()) + " entries for " +
                           std::to_string(records.size()) + " records");
    // Offsets are stored modulo 2^32; records follow each other, so each wrap is one step up.
    std::int64_t high = 0;
    std::uint32_t last = 0;
    for (std::size_t i = 0; i < records.size() && i < index.entries.size(); ++i) {
        const index_entry& e = index.entries[i];
        // A smaller offset than the last means that the 32 bits wrapped: 4294967290 followed by 10
        // stands for byte 4294967306. This needs each record to start less than 4 GiB after the
        // one before.
        if (i > 0 && e.byte_offset < last) high += std::int64_t{1} << 32;
        last = e.byte_offset;
        const bpl::bit_position at(high + e.byte_offset, e.bit);
        if (at != records[i].position)
            problems.push_back("entry " + std::to_string(i) + " points at " + position_text(at) + ", record " +
                               std::to_string(i) + " starts at " + position_text(records[i].position));
    }
    compare_times(index, records, header.t0, false, problems);
    compare_times(index, records, header.r0, true, problems);
    return problems;
}

} // namespace tervox_wfm
