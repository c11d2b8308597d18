#include "packets/ring_queue.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST(RingQueue, KeepsOrderAcrossWrapsAndGrowth)
{
    tessel::ring_queue<int> q;
    int next_in = 0, next_out = 0;
    // Interleave pushes and pops so the ring wraps before and after it grows.
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < round % 7 + 3; ++i) q.push(next_in++);
        for (int i = 0; i < round % 5 + 1 && !q.empty(); ++i) {
            ASSERT_EQ(q.front(), next_out++);
            q.pop();
        }
    }
    EXPECT_EQ(q.size(), static_cast<std::size_t>(next_in - next_out));
    while (!q.empty()) {
        ASSERT_EQ(q.front(), next_out++);
        q.pop();
    }
    EXPECT_EQ(next_out, next_in);
}

TEST(RingQueue, StopsGrowingWhenItsLengthIsBounded)
{
    tessel::ring_queue<int> q;
    for (int i = 0; i < 1000; ++i) {
        q.push(i);
        q.push(i);
        q.pop();
        q.pop();
    }
    // At most two elements are held at once, so 2000 pushes must reuse popped slots instead of
    // growing the ring.
    EXPECT_EQ(q.capacity(), 16u);
}

TEST(RingQueue, ReservedPushesAndPopsOfManyKeepOrderAcrossWrapsAndGrowth)
{
    tessel::ring_queue<int> q;
    int next_in = 0, next_out = 0;
    // As a packed frame fills it: room for a whole frame, then a run taken off at once.
    for (int round = 0; round < 60; ++round) {
        const int n = round % 23 + 1;
        q.reserve_more(static_cast<std::size_t>(n));
        const std::size_t room = q.capacity();
        for (int i = 0; i < n; ++i) q.push_reserved() = next_in++;
        ASSERT_EQ(q.capacity(), room) << "the pushes stay inside the room reserved";
        const std::size_t taken = std::min<std::size_t>(q.size(), static_cast<std::size_t>(round % 17 + 1));
        for (std::size_t i = 0; i < taken; ++i) ASSERT_EQ(q[i], next_out + static_cast<int>(i));
        q.pop(taken);
        next_out += static_cast<int>(taken);
    }
    ASSERT_EQ(q.size(), static_cast<std::size_t>(next_in - next_out));
    for (std::size_t i = 0; i < q.size(); ++i) ASSERT_EQ(q[i], next_out + static_cast<int>(i));
}

TEST(RingQueue, RoomInOnePieceFollowsTheElementsInOrderAndStopsGrowing)
{
    tessel::ring_queue<int> q;
    int next_in = 0, next_out = 0;
    // Leftovers stay queued while the next frame's elements are written in one piece,
    // so the ring would wrap inside the room unless its elements are moved first.
    for (int round = 0; round < 200; ++round) {
        const int n = round % 13 + 1;
        int* room = q.reserve_in_one_piece(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) room[i] = next_in++;
        q.push_written(static_cast<std::size_t>(n));
        ASSERT_EQ(&q.front() + (q.size() - 1), &q[q.size() - 1]) << "the elements lie in one piece";
        for (std::size_t i = 0; i < q.size(); ++i) ASSERT_EQ(q[i], next_out + static_cast<int>(i));
        // All but a few leftovers are taken off at once.
        const std::size_t taken = q.size() - std::min<std::size_t>(q.size(), static_cast<std::size_t>(round % 4));
        q.pop(taken);
        next_out += static_cast<int>(taken);
    }
    EXPECT_EQ(q.capacity(), 16u);
}
