#pragma once
// A kxt stream made by hand: the 16-byte preamble, then packets of little-endian
// words, each a start word, the id and version word and the body. The escape word
// precedes the complement of every data word from 0xFFFFFF00 up.

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace tervox_test {

class kxt_stream {
public:
    kxt_stream() { bytes_.assign("\x10\x00\x00\x00\x00\x00\x00\x0B" "Quorvant", 16); }

    kxt_stream& packet(std::uint32_t id, std::uint32_t version, const std::vector<std::uint32_t>& body)
    {
        put(0xFFFFFFFFu);
        put_data(id << 16 | version);
        for (std::uint32_t w : body) put_data(w);
        return *this;
    }

    const std::string& bytes() const { return bytes_; }

private:
    void put_data(std::uint32_t w)
    {
        if (w >= 0xFFFFFF00u) {
            put(0xFFFFFF00u);
            w = ~w;
        }
        put(w);
    }
    void put(std::uint32_t w)
    {
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<char>(w >> (8 * i)));
    }

    std::string bytes_;
};

// The body of a wfm_dg_lp, wfm_dg_hp or wfm_dg_shp packet: the levels, then the
// samples two to a word, the first in the low half.
inline std::vector<std::uint32_t> waveform_body(std::uint16_t baseline, std::uint16_t window_offset,
                                                const std::vector<std::uint16_t>& samples)
{
    std::vector<std::uint32_t> body{0, baseline, window_offset};
    for (std::size_t i = 0; i < samples.size(); i += 2) {
        const std::uint32_t high = i + 1 < samples.size() ? samples[i + 1] : 0;
        body.push_back(samples[i] | high << 16);
    }
    return body;
}

inline std::uint32_t float_word(float f) { return std::bit_cast<std::uint32_t>(f); }

} // namespace tervox_test
