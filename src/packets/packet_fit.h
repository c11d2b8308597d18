#pragma once
// What a packet's header and length say of it, before anyone handles it. Damage that
// moves the stream's bytes off their word grid shows first as packets of no known
// type, of short ids that no header defined, or of a length that their type cannot
// have; a stream that is whole has none of them but, rarely, a type newer than the
// catalogue.

#include "packets/bit_field.h"
#include "packets/short_id_table.h"

#include <bitset>
#include <cstddef>
#include <cstdint>

namespace tessel {

struct header;

enum class packet_fit : std::uint8_t {
    fits,
    unknown_type, // a long header of an id that the catalogue does not hold
    undefined_short_id, // a short id that no header packet has defined
    wrong_length, // shorter than its type's fixed part, or longer than a type without a sequence can be
    short_sequence, // a type with a sequence, shorter than the fixed part before it (its handler fails)
    long_void, // a void packet of more words than filler takes: bytes off their grid may hide in it
    unknown_short_ids, // a header packet that defines short ids mostly of no known type (it defines none)
};

// Void packets carry nothing; one longer than this is looked into.
inline constexpr std::size_t longest_plain_void_words = 16;

// A header packet defines the short ids: its element i is short id (i + 1) mod 256.
void assign_short_ids(short_id_table& short_ids, const header& packet);

// Judges packets in stream order: the header packets that fit define the short ids
// of the packets after them.
class packet_fit_check {
public:
    // With `certainty` given, a packet that fits has its certainty() stored there.
    packet_fit check(word* begin, word* end, int* certainty = nullptr) noexcept;
    // Whether a packet being assembled, of `words` words so far, can still become one
    // that fits: false for one longer than its type can be, or of no known type or short id.
    bool may_grow_to(const word* begin, std::size_t words) const noexcept;
    // How much a packet's length says that it is what its header says: 0 not at all
    // (it does not fit), 1 loosely (any length from its fixed part on would do: a
    // sequence, a void packet), 2 exactly (a type of one length, and it has it).
    int certainty(const word* begin, const word* end) const noexcept;
    // The same of a packet of `words` words, start word included, known by its first two.
    int certainty_of(word start, word second, std::size_t words) const noexcept;

    // For a packet of a short id found on its word grid with a length that its type
    // cannot have: true when the short ids seem defined wrong, by a header packet
    // damaged where its length could not show it. That is so once a short id has had
    // two such packets with none that fits between them, and then stays so for every
    // such packet to the next header packet.
    bool defined_wrong(std::uint32_t kind) noexcept;
    bool short_ids_defined_wrong() const noexcept { return defined_wrong_; }
    // What the consumers made of a packet of short id `kind`: a short id whose packets
    // fail their handler twice in a row was defined wrong too (as a type of their
    // length), and its packets are dropped to the next header packet.
    void handler_failed(std::uint32_t kind) noexcept;
    void handled(std::uint32_t kind) noexcept
    {
        if (handler_failures_ != 0 && handler_failed_last_.test(kind)) {
            handler_failed_last_.reset(kind);
            --handler_failures_;
        }
    }
    bool drops(std::uint32_t kind) const noexcept { return any_dropped_ && dropped_.test(kind); }
    // Short ids whose packets failed their handler last, or are dropped.
    bool watches_handlers() const noexcept { return handler_failures_ != 0 || any_dropped_; }
    // Whether what is kept of earlier packets' lengths asks to see every packet: then
    // none may pass in a run of plain shots unseen.
    bool sees_every_packet() const noexcept { return any_wrong_length_ || watches_handlers(); }

    const short_id_table& short_ids() const noexcept { return short_ids_; }

private:
    short_id_table short_ids_;
    // The short ids whose last packet had a length that their type cannot have.
    std::bitset<256> wrong_length_last_;
    bool any_wrong_length_ = false;
    bool defined_wrong_ = false;
    // The short ids whose last packet failed its handler, and those dropped.
    std::bitset<256> handler_failed_last_;
    unsigned handler_failures_ = 0;
    std::bitset<256> dropped_;
    bool any_dropped_ = false;
};

// The text that names a fit in messages ("a short id that no header defined").
const char* fit_text(packet_fit fit) noexcept;

} // namespace tessel
