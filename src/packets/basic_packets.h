#pragma once
// The base of every packet consumer: decodes a packet's header, maps it to its type,
// tests the selection and calls the type's handler with a view over the body. A
// packet newer than a handler knows is offered again under each older version of
// its id, newest first, until a handler clears try_older_versions.

#include "packets/catalogue.h"
#include "packets/packet_header.h"
#include "packets/packet_selection.h"
#include "packets/packet_views.h"
#include "packets/short_id_table.h"

#include <cstdint>

namespace tessel {

class basic_packets {
public:
    basic_packets() = default;
    virtual ~basic_packets() = default;

    // Handles one packet's words, start word included; an empty range does nothing.
    void dispatch(word* begin, word* end);

    // Called with the (id, version) pair being offered, before its handler.
    virtual void on_packet(std::uint32_t id, std::uint32_t version);

#define TV_SLOT(P) virtual void on_##P(const P& packet);
#include "packets/handler_slots.def"
#undef TV_SLOT

    // A packet of no known type: the header's id and version and the body's words.
    virtual void on_unknown(std::uint32_t id, std::uint32_t version, const word* body_begin, const word* body_end);

    // Types whose handlers are called.
    packet_selection selection = packet_selection::all();
    // Check every packet's length against the fixed part of its type.
    bool strict_length = false;
    // Set before each packet; a handler that has handled it completely clears it.
    bool try_older_versions = true;
    // The (id, version) pair being offered to the handlers.
    id_version current_packet;

    const short_id_table& short_ids() const { return short_ids_; }

protected:
    // The version walk offers a packet only once under a type that repeats for every
    // version step (a single-entry id, an unknown id, a version above the newest)
    // when repeating that offer could not have an effect: the type is not selected,
    // or the offer reached only the empty default on_packet and handler. A stream of
    // such packets would otherwise cost up to 65536 calls per packet. An override
    // counts as soon as it does anything but end in the base class's empty handler
    // (an override that calls other handlers counts too); a consumer whose override
    // does end so declares that handler here (and on_packet with uses_on_packet),
    // and every call of it is kept. Each class of a hierarchy adds its own.
    void declare_handlers(const packet_selection& handled, bool uses_on_packet);

private:
    // Calls on_packet and the handler of type t for one version step; true when
    // both were the empty defaults, so the step changed nothing.
    bool offer_step(unsigned type_index, const packet_header& h, std::uint32_t version);
    void offer(unsigned type_index, const packet_header& h);
    // A header packet defines the short ids: element i is short id (i + 1) mod 256.
    void note_short_ids(const header& packet);
    template <class View>
    void note_short_ids(const View&) {}

    // Which empty default ran last: a type index, on_packet_default or no_default.
    static constexpr unsigned no_default = 0xFFFF;
    static constexpr unsigned on_packet_default = 0xFFFE;

    short_id_table short_ids_;
    packet_selection declared_ = {};
    bool declared_on_packet_ = false;
    unsigned last_default_ = no_default;
};

} // namespace tessel
