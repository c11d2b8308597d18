#pragma once
// Writes the records of shot waveforms into a data stream and their entries into an index
// stream: times as predicted residuals in picoseconds, blocks as compressed sample words.
//
// The record fields bound what a record can hold; a shot beyond them is written so that no
// field overflows and nothing is lost:
// - a block of more samples than one block can hold (wfm_format::max_samples_per_block) is
//   written as consecutive blocks of the same channel, each with the time of its first
//   sample; an instrument-compressed block of more than wfm_format::max_words_per_block words
//   is cut into blocks of that many words with the same time;
// - a shot of more than 31 blocks continues in further records with the same times, angles
//   and facet, each with up to 31 blocks (each record has its index entry);
// - a facet index above 7 is written as 7.

#include "bpl/bstream.h"
#include "pointcloud/shot_waveform.h"
#include "wfm/time_predictor.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tessel {

class wfm_record_encoder {
public:
    // The first record's time and reference time; the predictors start over.
    void start(double t0, double r0);

    // Writes the record(s) of w; index may be null. sample_interval gives the times of the
    // blocks that a long block is cut into.
    void write(const shot_waveform& w, double sample_interval, bpl::obstream& data, bpl::obstream* index);

    // Records written (continuation records included).
    std::uint32_t record_count() const { return record_count_; }

private:
    // One block as stored: a run of samples (compressed when written) or of words as they are.
    struct block_part {
        double time;
        std::uint32_t channel;
        std::span<const std::uint16_t> values;
        bool as_is;
    };

    void cut_into_parts(const shot_waveform& w, double sample_interval);
    void write_record(const shot_waveform& w, std::span<const block_part> parts, bpl::obstream& data,
                      bpl::obstream* index);
    void write_block(const shot_waveform& w, const block_part& part, bpl::obstream& data);
    void write_words(std::span<const std::uint16_t> words, bpl::obstream& data);

    time_predictor time_;
    time_predictor reference_time_;
    std::uint32_t record_count_ = 0;
    // Reused from record to record.
    std::vector<block_part> parts_;
    std::vector<std::uint16_t> words_;
    std::vector<unsigned char> bytes_;
};

} // namespace tessel
