#pragma once
// The short ids that header packets define: entry s - 1 belongs to short id s.

#include "packets/catalogue.h"

#include <cstdint>
#include <vector>

namespace tessel {

class short_id_table {
public:
    static constexpr std::size_t max_entries = 255;

    // Short id 0 takes the next free number (unless 255 entries exist); 255 assigns nothing.
    void assign(std::uint32_t short_id, std::uint32_t id, std::uint32_t version)
    {
        if (short_id == 0) {
            if (entries_.size() >= max_entries) return;
            short_id = static_cast<std::uint32_t>(entries_.size() + 1);
        }
        if (short_id >= 255) return;
        if (short_id > entries_.size()) entries_.resize(short_id);
        entries_[short_id - 1] = {id, version};
    }

    // (id, version) of short id s; (0, s), the unknown type, when no entry exists.
    id_version lookup(std::uint32_t short_id) const noexcept
    {
        if (short_id == 0 || short_id > entries_.size()) return {0, short_id};
        return entries_[short_id - 1];
    }

    std::size_t size() const noexcept { return entries_.size(); }

private:
    std::vector<id_version> entries_;
};

} // namespace tessel
