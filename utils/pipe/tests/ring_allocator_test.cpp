/*
 * Pins RingAllocator's placement rules on small rings: a run goes after head if it fits before the
 * end, otherwise at 0 with the wrap mark recording where used space ends, and never past tail.
 * Other cases cover an emptied ring restarting at 0, a ring filled exactly to tail, refused
 * zero-byte allocations and out-of-order or wrong-size deallocations with their log lines, and
 * random traffic checked against a byte ownership map.
 */
#include "utils/pipe/ring_allocator.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <utility>

#include "core/errors.h"
#include "testsupport/log_capture.h"

namespace {

using utils::pipe::RingAllocator;

// A ring of 100 bytes with head 90 and tail 40 (one run of 50 bytes at 40).
void makeHead90Tail40(RingAllocator& ring) {
    // The size is set here, so the default-constructed rings below all start from the same state.
    ring.reset(100);
    ASSERT_EQ(*ring.allocate(40), 0u);
    ASSERT_EQ(*ring.allocate(50), 40u);
    // Releasing the older run moves tail to 40, leaving 40 free bytes before tail and 10 after
    // head.
    ASSERT_TRUE(ring.deallocate(0, 40));
    ASSERT_EQ(ring.head(), 90u);
    ASSERT_EQ(ring.tail(), 40u);
}

TEST(RingAllocator, PlacesRunsBeforeTheEndOrWrapsToTheStart) {
    struct Case {
        std::uint32_t size;
        bool fits;
        std::uint32_t offset;
        std::uint32_t wrapMark;
    } cases[] = {{10, true, 90, 0}, {11, true, 0, 90}, {40, true, 0, 90}, {41, false, 0, 0}};
    for (const auto& c : cases) {
        RingAllocator ring;
        makeHead90Tail40(ring);
        auto offset = ring.allocate(c.size);
        ASSERT_EQ(bool(offset), c.fits) << c.size;
        if (!c.fits) {
            EXPECT_EQ(offset.error(), std::errc::not_enough_memory);
            EXPECT_EQ(ring.head(), 90u);
            continue;
        }
        EXPECT_EQ(*offset, c.offset) << c.size;
        EXPECT_EQ(ring.wrapMark(), c.wrapMark) << c.size;
    }
}

TEST(RingAllocator, AnEmptyRingRestartsAtZero) {
    RingAllocator ring(100);
    ASSERT_EQ(*ring.allocate(100), 0u);
    EXPECT_FALSE(ring.findSpace(1)) << "a ring filled to its end has no room";
    ASSERT_TRUE(ring.deallocate(0, 100));
    // Head and tail meet at the end once all is released; the next allocation is expected at 0
    // rather than refused for lack of room after 100.
    ASSERT_EQ(ring.head(), 100u);
    ASSERT_EQ(ring.tail(), 100u);
    EXPECT_EQ(*ring.allocate(30), 0u);
    EXPECT_EQ(ring.tail(), 0u);
    EXPECT_EQ(ring.wrapMark(), 0u);
}

TEST(RingAllocator, AnEmptyRingTakesARunAsLargeAsTheRing) {
    // After traffic has left head and tail in the middle, a run larger than
    // either side must still fit once everything is consumed.
    RingAllocator ring(100);
    // Head and tail end at 50, where neither 50-byte side could hold 100 bytes.
    ASSERT_EQ(*ring.allocate(50), 0u);
    ASSERT_TRUE(ring.deallocate(0, 50));
    auto whole = ring.allocate(100);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, 0u);
    EXPECT_FALSE(ring.findSpace(1));
}

TEST(RingAllocator, AnAllocationEndingAtTailFillsTheRing) {
    RingAllocator ring;
    makeHead90Tail40(ring);
    // Head reaches tail at 40, so full() must tell this apart from an empty ring, where head also
    // equals tail.
    ASSERT_EQ(*ring.allocate(40), 0u);  // wraps and ends exactly at tail
    EXPECT_TRUE(ring.full());
    EXPECT_FALSE(ring.findSpace(1));
    EXPECT_EQ(ring.allocate(1).error(), std::errc::not_enough_memory);
    // The run at tail ends at the wrap mark 90, so tail jumps to 0 and the 60 bytes from 40 to the
    // end become free.
    ASSERT_TRUE(ring.deallocate(40, 50));
    EXPECT_FALSE(ring.full());
    EXPECT_EQ(ring.tail(), 0u) << "consuming the last run before the wrap mark moves tail to 0";
    EXPECT_EQ(ring.wrapMark(), 0u);
    EXPECT_EQ(*ring.allocate(60), 40u);
}

TEST(RingAllocator, RefusesAnythingButTheOldestRunAndChangesNothing) {
    testsupport::LogCapture log;
    RingAllocator ring(100);
    ASSERT_EQ(*ring.allocate(10), 0u);
    ASSERT_EQ(*ring.allocate(20), 10u);
    struct Case {
        std::uint32_t offset, size;
        const char* message;
    } cases[] = {
        {10, 20, "Out of order deallocation (0x000000 != 0x00000a) [Size : 20]"},
        {0, 11, "Incorrect size for deallocation (11 != 10) [Offset : 0x000000]"},
        {0, 0, "Incorrect size for deallocation (0 != 10)"},
    };
    for (const auto& c : cases) {
        log.clear();
        auto result = ring.deallocate(c.offset, c.size);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), utils::pipe::Error::InvalidOperation);
        EXPECT_TRUE(log.contains(c.message)) << c.message;
        EXPECT_EQ(ring.tail(), 0u);
        EXPECT_EQ(ring.head(), 30u);
        EXPECT_EQ(ring.outstanding(), 2u);
    }
    // A ring with nothing outstanding has no oldest run, so any release is reported as unknown.
    RingAllocator empty(100);
    log.clear();
    EXPECT_FALSE(empty.deallocate(0, 5));
    EXPECT_TRUE(log.contains("Unknown allocation during deallocate (0x000000 / 5)"));
}

TEST(RingAllocator, ZeroBytesAreRefused) {
    testsupport::LogCapture log;
    RingAllocator ring(100);
    auto result = ring.allocate(0);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), utils::pipe::Error::InvalidOperation);
    EXPECT_TRUE(log.contains("0 byte allocation requested"));
}

// Runs a long random sequence against a map of the bytes in use: every run lies
// inside the ring, no two outstanding runs overlap, and an empty ring refuses
// nothing up to its size.
TEST(RingAllocator, RandomTrafficNeverOverlapsAndNeverStarves) {
    // Sizes 1 and 7 reach the edges, where a request may be the whole ring; the seed is the size
    // so each failure repeats.
    for (std::uint32_t ringSize : {1u, 7u, 100u, 4096u}) {
        RingAllocator ring(ringSize);
        std::mt19937 random(ringSize);
        std::deque<std::pair<std::uint32_t, std::uint32_t>> live;
        std::vector<int> owner(ringSize, 0);
        for (int step = 0; step < 20000; ++step) {
            // Allocates whenever nothing is live, otherwise two times in three, so the ring keeps
            // filling and wrapping.
            const bool doAllocate = live.empty() || random() % 3 != 0;
            if (doAllocate) {
                const std::uint32_t size = 1 + random() % ringSize;
                auto offset = ring.allocate(size);
                if (!offset) {
                    EXPECT_EQ(offset.error(), std::errc::not_enough_memory);
                    EXPECT_FALSE(live.empty()) << "an empty ring of " << ringSize << " refused " << size;
                    continue;
                }
                // Widened so that offset plus size cannot wrap and hide a run past the end.
                ASSERT_LE(std::uint64_t{*offset} + size, ringSize);
                for (std::uint32_t i = *offset; i < *offset + size; ++i) {
                    ASSERT_EQ(owner[i], 0) << "overlap at " << i;
                    owner[i] = 1;
                }
                live.emplace_back(*offset, size);
            } else {
                // Oldest first, the only order deallocate accepts.
                auto [offset, size] = live.front();
                live.pop_front();
                ASSERT_TRUE(ring.deallocate(offset, size));
                for (std::uint32_t i = offset; i < offset + size; ++i) owner[i] = 0;
            }
        }
    }
}

}  // namespace
