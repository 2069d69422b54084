/*
 * Runs LockedMap through insert, find, insertOrAssign, snapshot and erase in one sequence. It also
 * checks, through shared and weak pointers, which values the map keeps or releases.
 */
#include "utils/locked_map.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LockedMap, Operations) {
    utils::LockedMap<std::string, int> map;
    EXPECT_EQ(map.find("a"), nullptr);
    EXPECT_TRUE(map.insert("b", std::make_shared<int>(2)));
    auto second = std::make_shared<int>(20);
    std::weak_ptr<int> secondWeak = second;
    // The insert is refused for an existing key. The weak pointer then proves the map kept no
    // reference to the moved-in value.
    EXPECT_FALSE(map.insert("b", std::move(second)));
    EXPECT_TRUE(secondWeak.expired()) << "a refused value is released";
    EXPECT_EQ(*map.find("b"), 2);

    auto first = map.find("b");
    // insertOrAssign returns false when it replaced an existing key, and true when it added a new
    // one.
    EXPECT_FALSE(map.insertOrAssign("b", std::make_shared<int>(3)));
    EXPECT_EQ(*map.find("b"), 3);
    EXPECT_EQ(*first, 2) << "a found value outlives its replacement";
    EXPECT_TRUE(map.insertOrAssign("a", std::make_shared<int>(1)));

    const auto all = map.snapshot();
    ASSERT_EQ(all.size(), 2u);
    // The snapshot is in key order: "a" was added after "b" yet comes first.
    EXPECT_EQ(all[0].first, "a");
    EXPECT_EQ(all[1].first, "b");
    EXPECT_EQ(*all[1].second, 3);

    EXPECT_TRUE(map.erase("a"));
    EXPECT_FALSE(map.erase("a"));
    EXPECT_EQ(map.snapshot().size(), 1u);
}

}  // namespace
