#pragma once
// Shared checks of the decoder tests: collecting packets, matching error texts,
// and the piece sizes in which a test connection serves a stream.

#include "base/tessel_exception.h"
#include "packets/basic_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tervox_test {

using piece_sizes = std::vector<std::uint32_t>;

// Whole requests, single bytes, and sizes that split words and escape pairs anywhere.
inline const std::vector<piece_sizes> splitting_pieces{{}, {1}, {2}, {3}, {5}, {7, 1, 13, 2}, {4093}};

inline std::vector<std::uint32_t> words_of(const tessel::packet_range& p) { return {p.begin(), p.end()}; }

// The call throws a tessel_exception whose message is the build prefix, the throw
// site and exactly this text.
inline void expect_tessel_error(const std::function<void()>& call, const std::string& text)
{
    try {
        call();
        ADD_FAILURE() << "no exception, expected: " << text;
    } catch (const tessel::tessel_exception& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("orvalis : ", 0), 0u) << what;
        const std::string tail = " : " + text;
        EXPECT_TRUE(what.size() >= tail.size() && what.compare(what.size() - tail.size(), tail.size(), tail) == 0)
            << what;
    }
}

} // namespace tervox_test
