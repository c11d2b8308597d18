#pragma once
// The short ids that header packets define: entry s - 1 belongs to short id s.

#include "packets/catalogue.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tessel {

// Held in place (at most 255 entries), so that defining short ids never allocates.
class short_id_table {
public:
    static constexpr std::size_t max_entries = 255;

    // Short id 0 takes the next free number (unless 255 entries exist); 255 assigns
    // nothing. A short id beyond the entries grows the table with (0, 0) entries.
    void assign(std::uint32_t short_id, std::uint32_t id, std::uint32_t version) noexcept
    {
        if (short_id == 0) {
            if (size_ >= max_entries) return;
            short_id = static_cast<std::uint32_t>(size_ + 1);
        }
        if (short_id >= 255) return;
        while (size_ < short_id) {
            entries_[size_] = {};
            catalogue_entries_[size_++] = &entries_of(0);
        }
        entries_[short_id - 1] = {id, version};
        catalogue_entries_[short_id - 1] = &entries_of(id);
    }

    // (id, version) of short id s; (0, s), the unknown type, when no entry exists.
    id_version lookup(std::uint32_t short_id) const noexcept
    {
        if (short_id == 0 || short_id > size_) return {0, short_id};
        return entries_[short_id - 1];
    }

    // The catalogue entries of short id s's id, looked up once when it was assigned.
    const id_entries& catalogue_entries(std::uint32_t short_id) const noexcept
    {
        if (short_id == 0 || short_id > size_) return entries_of(0);
        return *catalogue_entries_[short_id - 1];
    }

    std::size_t size() const noexcept { return size_; }

private:
    std::array<id_version, max_entries> entries_{};
    std::array<const id_entries*, max_entries> catalogue_entries_{};
    std::size_t size_ = 0;
};

} // namespace tessel
