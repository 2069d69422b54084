/*
 * Checks TripleBuffer on one thread. A take yields only the newest of several publishes. A take
 * with nothing new returns false and keeps the current value. Values that are replaced or taken
 * over are released.
 */
#include "utils/triple_buffer.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(TripleBuffer, NewestValueAndNothingNew) {
    utils::TripleBuffer<int> tb;
    EXPECT_FALSE(tb.update());
    EXPECT_EQ(tb.current(), nullptr);
    tb.publish(1);
    tb.publish(2);
    ASSERT_TRUE(tb.update());
    EXPECT_EQ(*tb.current(), 2);
    EXPECT_FALSE(tb.update());
    EXPECT_EQ(*tb.current(), 2);
    tb.publish(3);
    ASSERT_TRUE(tb.update());
    EXPECT_EQ(*tb.current(), 3);
}

TEST(TripleBuffer, ReleasesOlderValues) {
    utils::TripleBuffer<std::shared_ptr<int>> tb;
    auto a = std::make_shared<int>(1), b = std::make_shared<int>(2), c = std::make_shared<int>(3);
    tb.publish(a);
    tb.publish(b);
    // publish(a) fills slot 0 and gets slot 1 back. publish(b) fills slot 1 and gets a's
    // unconsumed slot 0 back, which it clears.
    EXPECT_EQ(a.use_count(), 1) << "a value replaced before a take is released by the producer";
    ASSERT_TRUE(tb.update());
    EXPECT_EQ(*tb.current()->get(), 2);
    tb.publish(c);
    ASSERT_TRUE(tb.update());
    EXPECT_EQ(b.use_count(), 1) << "the consumer releases its previous value on a take";
    EXPECT_EQ(c.use_count(), 2);
    // Never more than one reference per slot.
    for (int i = 0; i < 10; ++i) tb.publish(c);
    // Each of the three slots holds at most one copy, plus the test's own c.
    EXPECT_LE(c.use_count(), 1 + 3);
}

}  // namespace
