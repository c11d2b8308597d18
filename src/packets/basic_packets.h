#pragma once
// The base of every packet consumer: decodes a packet's header, maps it to its type,
// tests the selection and calls the type's handler with a view over the body. A
// packet newer than a handler knows is offered again under each older type of its
// id, newest first, until a handler clears try_older_versions. Each type is offered
// once per packet, under the newest version that maps to it: the versions above an
// id's newest entry, and every version of a single-entry or unknown id, map to one
// type, and offering it again for each of them would repeat its effect (up to 65536
// identical points from one echo packet) for no information.

#include "packets/catalogue.h"
#include "packets/packet_header.h"
#include "packets/packet_selection.h"
#include "packets/packet_views.h"
#include "packets/short_id_table.h"

#include <array>
#include <cstdint>
#include <span>

namespace tessel {

class basic_packets {
public:
    basic_packets() = default;
    virtual ~basic_packets() = default;

    // Handles one packet's words, start word included; an empty range does nothing.
    // A packet that the end of the input cut off reaches a type's handler only when
    // it holds that type's fixed part: the fields it lacks would read as 0.
    void dispatch(word* begin, word* end, bool cut_by_end_of_input = false);

    // Called with the (id, version) pair being offered, before its handler. The
    // handlers do nothing here; written in the class, a call that is not virtual
    // (see walk) costs nothing.
    virtual void on_packet(std::uint32_t, std::uint32_t) {}

#define TV_SLOT(P) \
    virtual void on_##P(const P&) {}
#include "packets/handler_slots.def"
#undef TV_SLOT

    // A packet of no known type: the header's id and version and the body's words.
    virtual void on_unknown(std::uint32_t, std::uint32_t, const word*, const word*) {}

    // Damage cut the stream before the next packet: what a consumer builds across
    // packets must not join what came before to what comes after. (After on_unknown:
    // the handlers' places in the virtual table are fixed.)
    virtual void on_stream_damage() {}

    // Types whose handlers are called.
    packet_selection selection = packet_selection::all();
    // Check every packet's length against the fixed part of its type.
    bool strict_length = false;
    // Set before each packet; a handler that has handled it completely clears it.
    bool try_older_versions = true;
    // The (id, version) pair being offered to the handlers.
    id_version current_packet;

    const short_id_table& short_ids() const { return short_ids_; }

    // The types that packets of short id `kind` are offered under, newest first.
    std::span<const std::uint8_t> short_id_types(std::uint32_t kind) noexcept
    {
        const version_walk& w = walk_of_short_id(kind);
        return {w.types, w.steps};
    }

    // The types that a packet of type `type_index` (at the version the catalogue gives
    // it) is offered under, newest first: the walk of a short id defined as that type.
    struct offered_types {
        std::uint8_t types[id_entries::max_versions] = {};
        std::uint8_t count = 0;
        std::span<const std::uint8_t> span() const noexcept { return {types, count}; }
    };
    static offered_types types_offered_for(unsigned type_index) noexcept;

    // What dispatch does, for a consumer of any class derived from this one. With a
    // final class the handlers are called directly rather than virtually. Defined in
    // packets/packet_walk.h.
    template <class Consumer>
    static void walk(Consumer& consumer, word* begin, word* end, bool cut_by_end_of_input);

private:
    // The (version, type) pairs that a packet is offered under, newest first: the
    // header's version, then lowest - 1, lowest - 2, ..., 0 (lowest: the lowest version
    // that maps to the first type). A short id's walk is made when the short id is first
    // met after the header packet that defined it; a header only marks it to be made
    // again, so a walk that is going through it may go on.
    struct version_walk {
        bool made = false;
        std::uint8_t steps = 0;
        std::uint32_t id = 0;
        std::uint8_t types[id_entries::max_versions] = {};
        std::uint32_t versions[id_entries::max_versions] = {};

        void make(std::uint32_t packet_id, std::uint32_t version, const id_entries& entries) noexcept;
    };
    const version_walk& walk_of_short_id(std::uint32_t kind) noexcept
    {
        version_walk& w = short_id_walks_[kind];
        if (!w.made) {
            const id_version iv = short_ids_.lookup(kind);
            w.make(iv.id, iv.version, short_ids_.catalogue_entries(kind));
        }
        return w;
    }
    // The walk of a packet with a long or void header, made for each such packet.
    const version_walk& walk_of_header(const packet_header& h) noexcept;

    template <class Consumer>
    static void offer(Consumer& consumer, unsigned type_index, const packet_header& h);
    // Before a view goes to its handler: a header's short ids are noted, and with
    // strict_length a body short of the fixed part fails.
    template <class View>
    void prepare_view(const View& view, const packet_header& h);
    // A header packet defines the short ids: element i is short id (i + 1) mod 256.
    void note_short_ids(const header& packet);
    template <class View>
    void note_short_ids(const View&)
    {}

    short_id_table short_ids_;
    std::array<version_walk, 256> short_id_walks_{};
    version_walk header_walk_;
};

} // namespace tessel
