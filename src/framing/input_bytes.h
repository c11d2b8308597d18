#pragma once
// The bytes read from a connection, kept in word storage: bytes are written and read
// through char, and the words that begin at a multiple of four bytes can be handed
// out in place as packet words.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessel {

class input_bytes {
public:
    explicit input_bytes(std::size_t size) { resize(size); }

    char* data() { return reinterpret_cast<char*>(words_.data()); }
    const char* data() const { return reinterpret_cast<const char*>(words_.data()); }
    std::size_t size() const { return size_; }
    char& operator[](std::size_t i) { return data()[i]; }
    // Grows or shrinks to n bytes; the bytes kept keep their values.
    void resize(std::size_t n)
    {
        words_.resize((n + 3) / 4);
        size_ = n;
    }
    // The word that begins at byte 4 i.
    std::uint32_t* word_at(std::size_t i) { return words_.data() + i; }

private:
    std::vector<std::uint32_t> words_;
    std::size_t size_ = 0;
};

} // namespace tessel
