// What the window reports between two frames reaches the UI one button change a
// frame, in order, each at the position the pointer had when it happened.
#include "hmd/tools/lumscope/pointer_events.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using lumscope::PointerEvents;
using Frame = PointerEvents::Frame;
using Position = PointerEvents::Position;

constexpr Position kItem{60, 67};
constexpr Position kAway{600, 600};
constexpr Position kNow{5, 5};  // where the pointer is as a change is handled

Frame frame(std::array<bool, PointerEvents::kButtons> down, std::optional<Position> at = std::nullopt) {
    return {down, at};
}
constexpr std::array<bool, PointerEvents::kButtons> kNone{};
constexpr std::array<bool, PointerEvents::kButtons> kLeft{true};
constexpr std::array<bool, PointerEvents::kButtons> kLeftAndRight{true, true};
constexpr std::array<bool, PointerEvents::kButtons> kRight{false, true};

struct Case {
    std::string name;
    std::function<void(PointerEvents&)> reports;  // what the window reports before the frames
    std::vector<Frame> frames;                    // what the frames see, the last once nothing is left
};

class PointerEventsTest : public testing::TestWithParam<Case> {};

TEST_P(PointerEventsTest, FramesSeeEachChangeWhereItHappened) {
    PointerEvents events;
    GetParam().reports(events);
    for (std::size_t i = 0; i < GetParam().frames.size(); ++i) {
        const bool last = i + 1 == GetParam().frames.size();
        EXPECT_EQ(events.pending(), !last) << "before frame " << i;
        EXPECT_EQ(events.nextFrame(), GetParam().frames[i]) << "frame " << i;
    }
    EXPECT_FALSE(events.pending());
}

INSTANTIATE_TEST_SUITE_P(
    Reports, PointerEventsTest,
    testing::Values(
        Case{"ReleasedOverTheItemThenMovedOn",
             [](PointerEvents& e) {
                 e.moved(kItem);
                 e.changed(0, true, kNow);
                 e.changed(0, false, kNow);
                 e.moved(kAway);
             },
             {frame(kLeft, kItem), frame(kNone, kItem), frame(kNone)}},
        Case{"NoMoveReportedBeforeThePress",
             [](PointerEvents& e) {
                 e.changed(0, true, kNow);
                 e.moved(kAway);
                 e.changed(0, false, kNow);
             },
             {frame(kLeft, kNow), frame(kNone, kAway), frame(kNone)}},
        Case{"TwoButtonsInTheirOrder",
             [](PointerEvents& e) {
                 e.moved(kItem);
                 e.changed(0, true, kNow);
                 e.changed(1, true, kNow);
                 e.moved(kAway);
                 e.changed(0, false, kNow);
             },
             {frame(kLeft, kItem), frame(kLeftAndRight, kItem), frame(kRight, kAway), frame(kRight)}},
        Case{"ClickedTwiceBetweenTwoFrames",
             [](PointerEvents& e) {
                 e.moved(kItem);
                 for (int i = 0; i < 2; ++i) {
                     e.changed(0, true, kNow);
                     e.changed(0, false, kNow);
                 }
             },
             {frame(kLeft, kItem), frame(kNone, kItem), frame(kLeft, kItem), frame(kNone, kItem), frame(kNone)}},
        Case{"WhatChangesNothingIsDropped",
             [](PointerEvents& e) {
                 e.moved(kItem);
                 e.changed(0, false, kNow);  // a release the window saw no press for
                 e.changed(0, true, kNow);
                 e.changed(0, true, kNow);
                 e.changed(-1, true, kNow);
                 e.changed(PointerEvents::kButtons, true, kNow);
                 e.changed(7, true, kNow);
             },
             {frame(kLeft, kItem), frame(kLeft)}}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
