// Handles count per process: reservations from 1, streams from 0 per kind. Run
// in a process of its own (a ctest entry of its own), before any other
// reservation or stream of the process.
#include <gtest/gtest.h>

#include "sdk/native/tests/stream_fixture.h"

namespace {

using namespace native_test;

class HandleCountersTest : public StreamFixture {};

TEST_F(HandleCountersTest, TheFirstReservationIsOneAndTheFirstStreamOfEachKindZero) {
    const Q7_Hmd hmd = connected();
    EXPECT_EQ(hmd, 1u);
    EXPECT_EQ(wandStream(hmd).stream, 0u);
    EXPECT_EQ(sdrStream(hmd).stream, 0u);
    EXPECT_EQ(wandStream(hmd).stream, 1u);
    EXPECT_EQ(sdrStream(hmd).stream, 1u);
}

}  // namespace
