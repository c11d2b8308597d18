/*
 * Checks a growable FIFO against plain counters: values go in as consecutive integers, so one
 * lost, repeated or reordered shows up at the front.
 */
#include "packets/ring_queue.h"

#include <gtest/gtest.h>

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
