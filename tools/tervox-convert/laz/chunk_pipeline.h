#pragma once
// Chunks compressed side by side: `threads` threads take the chunks in order, each
// the next one not yet taken, and the chunks go out in order on the calling thread,
// so the result does not depend on the number of threads. At most two chunks a
// thread are taken ahead of the one going out.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tervox_convert::laz {

struct chunk_steps {
    // Fills `records` with chunk k's records; called for one chunk at a time, in order.
    std::function<void(std::size_t k, std::string& records)> read;
    // Changes the records before they are compressed (on the compressing thread); may be empty.
    std::function<void(std::size_t k, std::string& records)> prepare;
    // Takes chunk k compressed, in order on the calling thread.
    std::function<void(std::size_t k, const std::vector<std::uint8_t>& chunk)> write;
};

// Compresses `chunks` chunks of records of record_length bytes. A step's exception
// stops the threads and is thrown again here.
void compress_chunks(std::size_t chunks, std::uint16_t record_length, unsigned threads, const chunk_steps& steps);

} // namespace tervox_convert::laz
