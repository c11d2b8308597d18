#pragma once
// Writes the waveforms of a point stream into a bit-packed data file, and optionally an index
// file (the data path followed by ".idx") that finds a record by its time. The instrument
// description goes into a file header written with the first record. A writer destroyed
// without finish removes both of its files.

#include "base/write_failure.h"
#include "bpl/bstream.h"
#include "pointcloud/wave.h"
#include "wfm/wfm_header.h"
#include "wfm/wfm_record_encoder.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tessel {

class wfmwriter : public wave {
public:
    // Opens the data file at exactly path (replacing a file there) and writes its magic; with
    // write_index also the index file. A file that cannot be opened leaves its stream failed:
    // nothing is written to it; is_open() tells.
    wfmwriter(const std::string& path, bool write_index);
    // Without finish: closes and removes the files that were opened; errors are ignored.
    ~wfmwriter() override;
    wfmwriter(const wfmwriter&) = delete;
    wfmwriter& operator=(const wfmwriter&) = delete;

    // A writer whose files are open; throws std::runtime_error
    // "Could not open \"PATH\" for writing!" naming the data or the index file that failed
    // (nothing is left behind then).
    static std::shared_ptr<wfmwriter> create(const std::string& path, bool write_index);

    // The data file and, when asked for, the index file are open.
    bool is_open() const;
    // Whether path names one of this writer's open files (a new writer for it would replace
    // them under this writer's hands).
    bool writes_to(const std::string& path) const;

    // Writes one record.
    void on_shot_waveform(shot_waveform& w) override;

    // Completes the index with the record count and closes both files; a write of it
    // that fails is kept as the writer's failure.
    void finish();

    // Takes note of a write that a file did not take (a full disk): call after each
    // dispatch, while errno still holds the system's reason. Nothing is written to
    // that file after it.
    void note_write_failure();
    // "wfmwriter: cannot write \"PATH\": REASON", naming the data or the index file,
    // once a write failed.
    write_failure& failure() { return failure_; }

    std::uint32_t record_count() const { return encoder_.record_count(); }
    const std::string& path() const { return path_; }
    bool header_written() const { return header_written_; }
    // The stream states, for whoever wants to know whether every write succeeded.
    const bpl::ofbstream& data_stream() const { return data_; }
    const bpl::ofbstream& index_stream() const { return index_; }

private:
    wfm_file_header file_header_of(const shot_waveform& first) const;
    std::string index_path() const { return path_ + ".idx"; }

    bpl::ofbstream data_;
    bpl::ofbstream index_;
    std::string path_; // cleared by finish
    // An empty path does not tell a finished writer: a writer for "" may have opened ".idx".
    bool finished_ = false;
    bool write_index_;
    bool header_written_ = false;
    wfm_record_encoder encoder_;
    write_failure failure_;
};

} // namespace tessel
