#pragma once
// The point14 item of a chunk: the 30-byte core of LAS 1.4 record formats 6 to 10,
// coded against the last point of the same scanner channel, each group of fields
// into a layer of its own (so that a reader can skip what it does not need): the
// changes, returns and x, y; z; classification; flags; intensity; scan angle; user
// data; point source ID; GPS time. The chunk's first point goes raw and starts the
// first channel's context; a channel met later starts from the point before it.

#include "arithmetic_encoder.h"
#include "integer_coder.h"

#include <array>
#include <cstdint>
#include <memory>

namespace tervox_convert::laz {

constexpr std::size_t point14_bytes = 30;
constexpr std::size_t point14_layers = 9;

// The fields of a core record.
struct point14 {
    std::int32_t x, y, z;
    std::uint16_t intensity;
    unsigned return_number, returns;
    unsigned flags; // classification flags, scan direction << 4, edge of flight line << 5
    unsigned channel;
    unsigned classification, user_data;
    std::int16_t scan_angle;
    std::uint16_t point_source;
    std::uint64_t gps_time; // the double's bits

    static point14 from(const std::uint8_t* record);
};

class point14_coder {
public:
    explicit point14_coder(const point14& first);
    ~point14_coder();

    // Codes the point after the last one; returns the context of the items that
    // follow in the record: the point's channel where the channel changed with it,
    // 0 where it did not (as the format's readers take it).
    unsigned add(const point14& point);

    // Finishes the layers.
    void finish();
    const std::array<arithmetic_encoder, point14_layers>& layers() const { return layers_; }

private:
    struct channel_context;

    channel_context& start_channel(unsigned channel, const point14& from);
    void code_gps_time(channel_context& c, std::uint64_t gps_time);

    std::array<arithmetic_encoder, point14_layers> layers_;
    std::array<std::unique_ptr<channel_context>, 4> channels_;
    unsigned current_ = 0;
};

} // namespace tervox_convert::laz
