// The frame ring on one thread, against a deque as its model: order, the one
// slot that stays free, wrap-around, and the two refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>

#include "sdk/native/VantrelNative.h"
#include "sdk/unity/q7_unity_library/circular_queue.h"

namespace {

using vantrel::unity::circular_queue;

Q7_FrameInfo frame(std::uint64_t n) {
    Q7_FrameInfo info{};
    info.leftTexture = n;
    info.rightTexture = ~n;
    info.width = static_cast<std::uint16_t>(n);
    info.rightPosition[2] = static_cast<float>(n);
    return info;
}

void expectRefused(const std::function<void()>& operation) {
    try {
        operation();
        ADD_FAILURE() << "not refused";
    } catch (const std::length_error& e) {
        EXPECT_EQ(std::string(e.what()), "circular_queue");
    }
}

TEST(CircularQueue, NineSlotsHoldEightRecords) {
    circular_queue<Q7_FrameInfo, 9> ring;
    EXPECT_TRUE(ring.empty());
    EXPECT_FALSE(ring.full());
    for (std::uint64_t n = 1; n <= 8; ++n) {
        EXPECT_FALSE(ring.full()) << n;
        ring.push(frame(n));
        EXPECT_FALSE(ring.empty());
    }
    EXPECT_TRUE(ring.full());
    expectRefused([&] { ring.push(frame(9)); });

    // The refused record overwrote nothing: the eight come out in order.
    for (std::uint64_t n = 1; n <= 8; ++n) {
        ASSERT_FALSE(ring.empty());
        EXPECT_EQ(ring.front().leftTexture, n);
        EXPECT_EQ(ring.front().rightTexture, ~n);
        EXPECT_EQ(ring.front().rightPosition[2], static_cast<float>(n));
        ring.pop();
        EXPECT_FALSE(ring.full());
    }
    EXPECT_TRUE(ring.empty());
    expectRefused([&] { ring.pop(); });
    EXPECT_TRUE(ring.empty()) << "a refused pop moves nothing";
}

// Pushes and pops in runs of every length, so that both positions pass the end
// of the slots many times at every offset; the deque says what must be there.
TEST(CircularQueue, WrapsAroundInOrder) {
    circular_queue<Q7_FrameInfo, 9> ring;
    std::deque<std::uint64_t> model;
    std::uint64_t next = 1;
    for (int round = 0; round < 200; ++round) {
        const int pushes = round % 10;
        const int pops = (round * 7) % 10;
        for (int i = 0; i < pushes; ++i) {
            if (model.size() == 8) {
                EXPECT_TRUE(ring.full());
                expectRefused([&] { ring.push(frame(next)); });
            } else {
                ring.push(frame(next));
                model.push_back(next);
            }
            ++next;
        }
        for (int i = 0; i < pops; ++i) {
            if (model.empty()) {
                EXPECT_TRUE(ring.empty());
                expectRefused([&] { ring.pop(); });
                continue;
            }
            ASSERT_EQ(ring.front().leftTexture, model.front()) << "round " << round;
            ring.pop();
            model.pop_front();
        }
        ASSERT_EQ(ring.empty(), model.empty()) << "round " << round;
        ASSERT_EQ(ring.full(), model.size() == 8) << "round " << round;
    }
}

TEST(CircularQueue, TwoSlotsHoldOneRecord) {
    circular_queue<int, 2> ring;
    ring.push(5);
    EXPECT_TRUE(ring.full());
    expectRefused([&] { ring.push(6); });
    EXPECT_EQ(ring.front(), 5);
    ring.pop();
    ring.push(7);
    EXPECT_EQ(ring.front(), 7);
}

}  // namespace
