/*
 * Tests UniqueHandle on real event objects and uses GetHandleInformation to see whether a raw
 * value is still open once the wrapper is done with it. The cases cover closing on destruction,
 * the values that count as no handle, peer values in the pseudo-handle range, what a moved-from
 * wrapper holds, and move assignment, which closes the old handle while keeping the thread's
 * last-error value.
 */
#include "utils/handle/windows/unique_handle.h"

#include <gtest/gtest.h>

namespace {

using utils::handle::UniqueHandle;

// An unnamed manual-reset event that starts unsignalled; the tests only watch whether it is open
// or closed.
HANDLE newEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

// Whether the handle value still names an open object in this process.
bool isOpen(HANDLE h) {
    DWORD flags = 0;
    return GetHandleInformation(h, &flags) != 0;
}

TEST(UniqueHandle, ClosesOnceOnDestruction) {
    HANDLE raw = newEvent();
    { UniqueHandle h(raw, UniqueHandle::NullIsInvalid); EXPECT_TRUE(h.valid()); }
    EXPECT_FALSE(isOpen(raw));
}

TEST(UniqueHandle, InvalidValuesAreNotClosed) {
    // Neither kind treats null or INVALID_HANDLE_VALUE as a handle (the latter is also
    // the current-process pseudo-handle, which must never be closed).
    for (auto kind : {UniqueHandle::NullIsInvalid, UniqueHandle::InvalidValueIsInvalid}) {
        UniqueHandle a(nullptr, kind), b(INVALID_HANDLE_VALUE, kind);
        EXPECT_FALSE(a.valid());
        EXPECT_FALSE(b.valid());
    }
    UniqueHandle empty;
    EXPECT_FALSE(empty.valid());
    EXPECT_EQ(empty.get(), nullptr);
}

TEST(UniqueHandle, APeersPseudoHandleIsNoHandle) {
    struct Case {
        UniqueHandle::Kind kind;
        HANDLE none;
    } cases[] = {{UniqueHandle::NullIsInvalid, nullptr}, {UniqueHandle::InvalidValueIsInvalid, INVALID_HANDLE_VALUE}};
    for (const auto& c : cases) {
        // Cast to 64 bits, -1 through -6 are the pseudo-handle values, so each must come back as
        // the kind's reset value and never be owned.
        for (std::int64_t value = -6; value <= -1; ++value) {
            SCOPED_TRACE(value);
            const UniqueHandle h = UniqueHandle::fromPeer(static_cast<std::uint64_t>(value), c.kind);
            EXPECT_FALSE(h.valid());
            EXPECT_EQ(h.get(), c.none);
            EXPECT_EQ(h.kind(), c.kind);
        }
        HANDLE raw = newEvent();
        {
            const UniqueHandle h = UniqueHandle::fromPeer(reinterpret_cast<std::uintptr_t>(raw), c.kind);
            EXPECT_TRUE(h.valid());
            EXPECT_EQ(h.get(), raw);
        }
        EXPECT_FALSE(isOpen(raw)) << "a real handle from a peer is owned";
    }
}

TEST(UniqueHandle, MoveLeavesSourceAtItsResetValue) {
    struct Case {
        UniqueHandle::Kind kind;
        HANDLE reset;
    } cases[] = {{UniqueHandle::NullIsInvalid, nullptr}, {UniqueHandle::InvalidValueIsInvalid, INVALID_HANDLE_VALUE}};
    for (const auto& c : cases) {
        HANDLE raw = newEvent();
        UniqueHandle source(raw, c.kind);
        UniqueHandle target(std::move(source));
        EXPECT_EQ(source.get(), c.reset);
        EXPECT_EQ(source.kind(), c.kind);
        EXPECT_FALSE(source.valid());
        EXPECT_EQ(target.get(), raw);
        // The handle moved rather than closed, so it stays open until target leaves scope at the
        // end of this loop pass.
        EXPECT_TRUE(isOpen(raw));
    }
    UniqueHandle empty;
    UniqueHandle fromEmpty(std::move(empty));
    EXPECT_EQ(fromEmpty.kind(), UniqueHandle::Empty);
}

TEST(UniqueHandle, MoveAssignmentClosesPreviousAndKeepsLastError) {
    HANDLE first = newEvent(), second = newEvent();
    UniqueHandle target(first, UniqueHandle::NullIsInvalid);
    UniqueHandle source(second, UniqueHandle::NullIsInvalid);
    // This last-error value is set before a same-kind move assignment, which closes first, so it
    // must survive the CloseHandle call.
    SetLastError(1234);
    target = std::move(source);
    EXPECT_EQ(GetLastError(), 1234u);
    EXPECT_FALSE(isOpen(first));
    EXPECT_TRUE(isOpen(second));
    // Assigning an empty wrapper closes second; the kinds differ here, so this path takes the
    // branch that does not restore the last error.
    target = UniqueHandle();
    EXPECT_FALSE(isOpen(second));
    EXPECT_EQ(target.kind(), UniqueHandle::Empty);
}

}  // namespace
