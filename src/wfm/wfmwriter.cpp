#include "wfm/wfmwriter.h"

#include "base/utf8_path.h"

#include "wfm/wfm_format.h"

#include <cerrno>
#include <filesystem>
#include <limits>
#include <stdexcept>

namespace tessel {

namespace {

void write_magic(bpl::ofbstream& out, const std::array<unsigned char, 32>& magic)
{
    out << bpl::raw_bits{bpl::const_bit_pointer(magic.data()), wfm_format::magic_bits};
}

// Closes a stream and removes its file; a failure of either is of no interest any more.
void discard(bpl::ofbstream& out, const std::string& path)
{
    out.close();
    std::error_code ignored;
    std::filesystem::remove(tessel::utf8_path_or_empty(path), ignored);
}

bool same_file(const std::string& a, const std::string& b)
{
    std::error_code error;
    const bool same = std::filesystem::equivalent(tessel::utf8_path_or_empty(a), tessel::utf8_path_or_empty(b), error);
    return !error && same;
}

} // namespace

wfmwriter::wfmwriter(const std::string& path, bool write_index) : wave(false), path_(path), write_index_(write_index)
{
    data_.open(path_, std::ios_base::out | std::ios_base::trunc);
    if (data_.is_open()) write_magic(data_, wfm_format::data_magic);
    if (write_index_) {
        index_.open(index_path(), std::ios_base::in | std::ios_base::out | std::ios_base::trunc);
        if (index_.is_open()) {
            write_magic(index_, wfm_format::index_magic);
            // The zero holds the place of the entry count. It lies behind 256 bits of magic and 32
            // bits of entry size, at bit 288, where finish overwrites it.
            index_ << bpl::bits(wfm_format::index_entry_bits, 32) << bpl::bits(0, 32);
        }
    }
}

wfmwriter::~wfmwriter()
{
    // An exception leaving a destructor would end the program, and building the index path or
    // removing a file can throw.
    try {
        if (finished_) return; // the streams close themselves
        if (data_.is_open()) discard(data_, path_);
        if (index_.is_open()) discard(index_, index_path());
    } catch (...) {
        // Removing unfinished files is best effort.
    }
}

std::shared_ptr<wfmwriter> wfmwriter::create(const std::string& path, bool write_index)
{
    const std::string refusal = tessel::name_refusal(path);
    if (!refusal.empty())
        throw std::runtime_error("Could not open \"" + tessel::printable_name(path) + "\" for writing" + refusal);
    auto writer = std::make_shared<wfmwriter>(path, write_index);
    if (!writer->data_.is_open()) throw std::runtime_error("Could not open \"" + path + "\" for writing!");
    if (write_index && !writer->index_.is_open())
        throw std::runtime_error("Could not open \"" + path + ".idx\" for writing!");
    return writer;
}

bool wfmwriter::is_open() const { return data_.is_open() && (!write_index_ || index_.is_open()); }

bool wfmwriter::writes_to(const std::string& path) const
{
    if (finished_) return false;
    return (data_.is_open() && same_file(path, path_)) || (index_.is_open() && same_file(path, index_path()));
}

wfm_file_header wfmwriter::file_header_of(const shot_waveform& first) const
{
    const instrument_state& s = instrument();
    wfm_file_header h;
    h.header_text_1 = header_text_1();
    h.header_text_3 = header_text_3();
    h.speed_of_light = speed_of_light();
    h.sample_interval = sample_interval();
    h.pps_mode = sync_to_pps();
    h.t0 = first.time;
    h.r0 = first.reference_time;
    h.laser_origin = s.laser_origin;
    h.laser_direction = s.laser_direction;
    h.origin_minus_mirror_center = s.origin_from_mirror_center;
    // The same limit as in write_file_header, so no facet is prepared that would not be written.
    const std::size_t facets = std::min<std::size_t>(s.num_facets, wfm_format::max_header_facets);
    h.facets.resize(facets);
    for (std::size_t k = 0; k < facets; ++k) {
        wfm_facet& f = h.facets[k];
        // The instrument may report more facets than have geometry: with six reported and four
        // kept, entries 4 and 5 are filled with NaN and the count stays six.
        if (k < s.facets.size()) {
            f.p = s.facets[k].along;
            f.r = s.facets[k].across;
            f.q = s.facets[k].cross;
            f.d = s.facets[k].distance;
        } else {
            // The point cloud keeps no geometry for this facet.
            constexpr double unknown = std::numeric_limits<double>::quiet_NaN();
            f.p = f.r = f.q = {unknown, unknown, unknown};
            f.d = unknown;
        }
    }
    return h;
}

void wfmwriter::on_shot_waveform(shot_waveform& w)
{
    // The header waits for the first shot because it holds that shot's times. The encoder starts
    // from the same two values, so a reader can start its predictors from the header. A writer
    // finished without a shot leaves a data file with only the magic.
    if (!header_written_) {
        write_file_header(data_, file_header_of(w));
        encoder_.start(w.time, w.reference_time);
        header_written_ = true;
    }
    encoder_.write(w, sample_interval(), data_, index_.is_open() ? &index_ : nullptr);
}

void wfmwriter::finish()
{
    note_write_failure();
    if (index_.is_open()) {
        index_.seekp(0, wfm_format::magic_bits, std::ios_base::beg);
        index_.seekp(0, wfm_format::index_count_bit - wfm_format::magic_bits, std::ios_base::cur);
        index_ << bpl::bits(record_count(), 32);
        errno = 0;
        index_.close();
        if (index_.fail()) failure_.note("wfmwriter", index_path());
    }
    if (data_.is_open()) {
        errno = 0;
        data_.close();
        if (data_.fail()) failure_.note("wfmwriter", path_);
    }
    path_.clear();
    finished_ = true;
}

void wfmwriter::note_write_failure()
{
    if (data_.is_open() && data_.fail()) failure_.note("wfmwriter", path_);
    if (index_.is_open() && index_.fail()) failure_.note("wfmwriter", index_path());
}

} // namespace tessel
