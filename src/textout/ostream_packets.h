#pragma once
// The packet text writer: one line per dispatched packet, the type's catalogue name
// with the (id.version) under which it is written, then every field of its layout.
// It handles every type and ends the version walk, so each packet is written once.

#include "packets/basic_packets.h"

#include <cstddef>
#include <cstdint>
#include <ostream>

namespace tessel {

class ostream_packets : public basic_packets {
public:
    // Lines go to `out`, which the writer does not own; none while it is null.
    explicit ostream_packets(std::ostream* out = nullptr);

    void set_stream(std::ostream* out)
    {
        out_ = out;
        line_open_ = false;
    }
    std::ostream* stream() const { return out_; }

    // The line head: name " (" id "." version ")".
    void on_packet(std::uint32_t id, std::uint32_t version) override;

#define TV_SLOT(P) void on_##P(const P& packet) override;
#include "packets/handler_slots.def"
#undef TV_SLOT

    // The body words in hexadecimal, each after ", ".
    void on_unknown(std::uint32_t id, std::uint32_t version, const word* body_begin, const word* body_end) override;

private:
    // The fields of the layout of `type_index` read from `body`, and the line end.
    void write_packet(unsigned type_index, const field_window& body, std::size_t element_count);
    // A stream that takes the line, or null.
    std::ostream* writable() const { return out_ != nullptr && out_->good() ? out_ : nullptr; }
    void end_line(std::ostream& out);

    std::ostream* out_ = nullptr;
    // A head was written and its handler has not ended the line yet: the packet's
    // view failed after on_packet. The next head starts on a line of its own.
    bool line_open_ = false;
};

} // namespace tessel
