/*
 * Drains test connections, captures failure texts and builds repeatable streams in which each byte
 * follows from its position. Reads block inside the connection, so a test keeps an
 * abort_unless_done alive around a read that might not end. Its watch thread and destructor share
 * done_ under mutex_, and the connection must outlive the guard.
 */
#include "network_helpers.h"

#include <utility>

#include <boost/asio/error.hpp>

#include <gtest/gtest.h>

#include <stdexcept>

namespace tervox_test {

std::string read_to_end(tessel::basic_rconnection& connection, std::uint32_t piece)
{
    std::string all;
    std::string buffer(piece, '\0');
    while (const std::uint32_t k = connection.readsome(buffer.data(), piece)) all.append(buffer.data(), k);
    return all;
}

std::string read_exactly(tessel::basic_rconnection& connection, std::size_t n)
{
    std::string bytes(n, '\0');
    connection.read(bytes.data(), static_cast<std::uint32_t>(n));
    EXPECT_EQ(connection.gcount, n);
    bytes.resize(connection.gcount);
    return bytes;
}

std::string failure_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no failure)";
}

abort_unless_done::abort_unless_done(tessel::basic_rconnection& connection, std::chrono::milliseconds limit)
{
    watch_ = std::thread([this, &connection, limit] {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers a release that came before this wait and ignores stray wakeups, so
        // abort runs only when done_ is still false at the limit.
        if (!released_.wait_for(lock, limit, [this] { return done_; })) connection.abort();
    });
}

abort_unless_done::~abort_unless_done()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    released_.notify_one();
    watch_.join();
}

std::string aborted_in(const char* handler)
{
    return std::string(handler) + ": " + boost::system::error_code(boost::asio::error::operation_aborted).message();
}

std::string packet_stream(std::size_t words)
{
    std::string bytes;
    bytes.reserve(words * 4);
    for (std::size_t k = 0; k < words; ++k) {
        // Word 8 is 0xFFFFFF02, and word 1600 wraps back to 0xFFFFFF01; the modulo below keeps the
        // other words out of that range.
        const std::uint32_t word = k % 8 == 0 ? 0xFFFFFF01u + static_cast<std::uint32_t>(k / 8 % 200)
                                              : static_cast<std::uint32_t>(k * 2654435761u) % 0xFFFFFF00u;
        for (int b = 0; b < 4; ++b) bytes += static_cast<char>(word >> (8 * b) & 0xFF);
    }
    return bytes;
}

std::string pattern_bytes(std::size_t n)
{
    std::string bytes(n, '\0');
    // Values stop at 250, so no 0xFF byte and hence no start word can appear.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

} // namespace tervox_test
