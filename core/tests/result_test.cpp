/*
 * Exercises core::Result in both of its states: a held value and a held error code. It covers the
 * void specialisation, moves that carry either state, and destruction of the held value only when
 * a value is present. Failure is read through ok(), isError() and error().
 */
#include "core/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/errors.h"

namespace {

TEST(Result, HoldsValueOrCode) {
    core::Result<int> good(7);
    EXPECT_TRUE(good.ok());
    EXPECT_FALSE(good.isError());
    EXPECT_EQ(good.value(), 7);
    // A result holding a value reports value 0 of the system category; the flag tells failure.
    EXPECT_EQ(good.error(), std::error_code(0, std::system_category()));

    core::Result<int> bad(utils::pipe::Error::Timeout);
    EXPECT_TRUE(bad.isError());
    EXPECT_EQ(bad.error(), utils::pipe::Error::Timeout);
    // value() on a failed result calls the policy's raise(), which throws core::BadResultAccess
    // instead of returning the inactive union member.
    EXPECT_THROW(bad.value(), core::BadResultAccess);
    try {
        (void)bad.value();
    } catch (const std::logic_error& e) {
        // Catching the exception as std::logic_error shows the base class and its fixed text.
        EXPECT_STREQ(e.what(), "bad result access");
    }
}

TEST(Result, VoidForm) {
    core::Result<void> good;
    EXPECT_TRUE(good.ok());
    EXPECT_NO_THROW(good.value());
    // std::errc goes through std::make_error_code, so the held code is in the generic category.
    core::Result<void> bad(std::errc::invalid_argument);
    EXPECT_TRUE(bad.isError());
    EXPECT_EQ(bad.error(), std::errc::invalid_argument);
    EXPECT_THROW(bad.value(), core::BadResultAccess);
}

TEST(Result, MoveTransfersValueAndCopiesCode) {
    core::Result<std::unique_ptr<int>> a(std::make_unique<int>(5));
    // The move constructor moves the unique_ptr into b; the rvalue value() below moves it out
    // again.
    core::Result<std::unique_ptr<int>> b(std::move(a));
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(*b.value(), 5);
    std::unique_ptr<int> out = std::move(b).value();
    EXPECT_EQ(*out, 5);

    core::Result<std::string> failed(utils::pipe::Error::Disconnected);
    core::Result<std::string> moved(std::move(failed));
    EXPECT_EQ(moved.error(), utils::pipe::Error::Disconnected);
    // Moving from a failed result copies the code and leaves the source's flag unchanged, so the
    // source still reports failure.
    EXPECT_TRUE(failed.isError());

    core::Result<std::string> assigned(std::string("x"));
    // Move assignment destroys the held string first and then takes the error code, switching the
    // union's active member.
    assigned = std::move(moved);
    EXPECT_EQ(assigned.error(), utils::pipe::Error::Disconnected);
}

struct Counter {
    explicit Counter(int* d) : deaths(d) {}
    // The move nulls the source pointer, so only the object that ends up holding the pointer
    // counts a death.
    Counter(Counter&& o) noexcept : deaths(o.deaths) { o.deaths = nullptr; }
    ~Counter() {
        if (deaths) ++*deaths;
    }
    int* deaths;
};

TEST(Result, DestroysValueOnlyWhenHeld) {
    int deaths = 0;
    { core::Result<Counter> r{Counter(&deaths)}; }
    EXPECT_EQ(deaths, 1);
    { core::Result<Counter> r{std::error_code(3, std::generic_category())}; }
    EXPECT_EQ(deaths, 1);
}

}  // namespace
