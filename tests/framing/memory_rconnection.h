#pragma once
// A byte source for decoder tests: serves a byte string in pieces of chosen or
// random sizes, as a network connection may split a stream anywhere.

#include "connection/basic_connection.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tervox_test {

class memory_rconnection : public tessel::basic_rconnection {
public:
    // pieces: the largest sizes of successive readsome results, used in turn and
    // repeated; none serves every request in full.
    explicit memory_rconnection(std::string bytes, std::vector<std::uint32_t> pieces = {})
        : bytes_(std::move(bytes)), pieces_(std::move(pieces))
    {}

    // Pieces of random sizes from 1 to max_piece.
    static std::shared_ptr<memory_rconnection> random_pieces(std::string bytes, std::uint32_t max_piece, unsigned seed)
    {
        std::mt19937 random(seed);
        std::uniform_int_distribution<std::uint32_t> size(1, max_piece);
        std::vector<std::uint32_t> pieces(997);
        for (auto& p : pieces) p = size(random);
        return std::make_shared<memory_rconnection>(std::move(bytes), std::move(pieces));
    }

    std::uint32_t readsome(char* buffer, std::uint32_t n) override
    {
        ++calls_;
        if (ended_) ++calls_after_end_;
        std::uint32_t k = std::min<std::uint32_t>(n, static_cast<std::uint32_t>(bytes_.size() - offset_));
        if (!pieces_.empty()) k = std::min(k, pieces_[calls_ % pieces_.size()]);
        if (k == 0 && n != 0) {
            // Like a file: a request for 0 bytes ends nothing while bytes remain.
            ended_ = true;
            eof = true;
        }
        std::memcpy(buffer, bytes_.data() + offset_, k);
        offset_ += k;
        gcount = k;
        position += k;
        return k;
    }

    std::size_t calls() const { return calls_; }
    // readsome calls after one that reported the end of the input.
    std::size_t calls_after_end() const { return calls_after_end_; }

private:
    std::string bytes_;
    std::vector<std::uint32_t> pieces_;
    std::size_t offset_ = 0;
    std::size_t calls_ = 0;
    std::size_t calls_after_end_ = 0;
    bool ended_ = false;
};

} // namespace tervox_test
