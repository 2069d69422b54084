// What the window reports between two frames reaches the UI one report a frame,
// in order, each at the position the pointer had and the time it had when the
// report was made; moves reach frames of their own only while a button is held.
#include "hmd/tools/lumscope/pointer_events.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace lumscope {

// Failure messages show frames as the UI sees them.
void PrintTo(const PointerEvents::Position& p, std::ostream* out) { *out << "(" << p.x << ", " << p.y << ")"; }

void PrintTo(const PointerEvents::Frame& f, std::ostream* out) {
    *out << "{down ";
    for (const bool down : f.down) *out << (down ? '1' : '0');
    *out << ", at ";
    if (f.position) {
        PrintTo(*f.position, out);
    } else {
        *out << "(now)";
    }
    *out << ", time " << std::chrono::duration<double, std::milli>(f.time.time_since_epoch()).count() << " ms}";
}

}  // namespace lumscope

namespace {

using namespace std::chrono_literals;
using lumscope::PointerEvents;
using Frame = PointerEvents::Frame;
using Position = PointerEvents::Position;
using Time = PointerEvents::Clock::time_point;
using Buttons = std::array<bool, PointerEvents::kButtons>;

constexpr Position kItem{60, 67};
constexpr Position kAway{600, 600};
constexpr Position kHere{5, 5};  // where the pointer is as a change is handled

// The times of a fictional clock, in milliseconds from its start.
Time at(std::chrono::microseconds since) { return Time{} + since; }
const Time kNow = at(10s);  // when the frames run: after every report

constexpr Buttons kNone{};
constexpr Buttons kLeft{true};
constexpr Buttons kLeftAndRight{true, true};
constexpr Buttons kRight{false, true};

// A frame that carries a report made at `when`, or none (the pointer where it
// is now, at the time of the frame).
Frame frame(Buttons down, Position where, Time when) { return {down, where, when}; }
Frame frameNow(Buttons down) { return {down, std::nullopt, kNow}; }

struct Case {
    std::string name;
    std::function<void(PointerEvents&)> reports;  // what the window reports before the frames
    std::vector<Frame> frames;                    // what the frames see, the last once nothing is left
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class PointerEventsTest : public testing::TestWithParam<Case> {};

TEST_P(PointerEventsTest, FramesSeeEachReportWhereAndWhenItWasMade) {
    PointerEvents events;
    GetParam().reports(events);
    for (std::size_t i = 0; i < GetParam().frames.size(); ++i) {
        const bool last = i + 1 == GetParam().frames.size();
        EXPECT_EQ(events.pending(), !last) << "before frame " << i;
        EXPECT_EQ(events.nextFrame(kNow), GetParam().frames[i]) << "frame " << i;
    }
    EXPECT_FALSE(events.pending());
}

INSTANTIATE_TEST_SUITE_P(
    Reports, PointerEventsTest,
    testing::Values(
        Case{"ReleasedOverTheItemThenMovedOn",
             [](PointerEvents& e) {
                 e.moved(kItem, at(0ms));
                 e.changed(0, true, kHere, at(300ms));
                 e.changed(0, false, kHere, at(450ms));
                 e.moved(kAway, at(451ms));
             },
             {frame(kLeft, kItem, at(300ms)), frame(kNone, kItem, at(450ms)), frameNow(kNone)}},
        Case{"NoMoveReportedBeforeThePress",
             [](PointerEvents& e) {
                 e.changed(0, true, kHere, at(100ms));
                 e.moved(kAway, at(200ms));
                 e.changed(0, false, kHere, at(300ms));
             },
             {frame(kLeft, kHere, at(100ms)), frame(kLeft, kAway, at(200ms)), frame(kNone, kAway, at(300ms)),
              frameNow(kNone)}},
        Case{"TwoButtonsInTheirOrder",
             [](PointerEvents& e) {
                 e.moved(kItem, at(0ms));
                 e.changed(0, true, kHere, at(100ms));
                 e.changed(1, true, kHere, at(200ms));
                 e.moved(kAway, at(300ms));
                 e.changed(0, false, kHere, at(400ms));
             },
             {frame(kLeft, kItem, at(100ms)), frame(kLeftAndRight, kItem, at(200ms)),
              frame(kLeftAndRight, kAway, at(300ms)), frame(kRight, kAway, at(400ms)), frameNow(kRight)}},
        // Two clicks that waited out a busy moment together: each frame stands
        // for its click's time, so the UI's clock sees them 500 ms apart.
        Case{"ClickedTwiceBetweenTwoFrames",
             [](PointerEvents& e) {
                 e.moved(kItem, at(0ms));
                 for (const auto t : {100ms, 600ms}) {
                     e.changed(0, true, kHere, at(t));
                     e.changed(0, false, kHere, at(t + 20ms));
                 }
             },
             {frame(kLeft, kItem, at(100ms)), frame(kNone, kItem, at(120ms)), frame(kLeft, kItem, at(600ms)),
              frame(kNone, kItem, at(620ms)), frameNow(kNone)}},
        // A drag let go while it moves: the frames see the button down where
        // the pointer went before they see it let go there; a run of moves
        // takes one frame, at the newest of them.
        Case{"DragLetGoWhileItMoves",
             [](PointerEvents& e) {
                 e.moved(kItem, at(0ms));
                 e.changed(0, true, kHere, at(100ms));
                 e.moved({70, 72}, at(110ms));
                 e.moved({80, 77}, at(120ms));
                 e.changed(0, false, kHere, at(120ms));
                 e.moved(kAway, at(130ms));
             },
             {frame(kLeft, kItem, at(100ms)), frame(kLeft, {80, 77}, at(120ms)), frame(kNone, {80, 77}, at(120ms) + 1us),
              frameNow(kNone)}},
        Case{"WhatChangesNothingIsDropped",
             [](PointerEvents& e) {
                 e.moved(kItem, at(0ms));
                 e.changed(0, false, kHere, at(10ms));  // a release the window saw no press for
                 e.changed(0, true, kHere, at(20ms));
                 e.changed(0, true, kHere, at(30ms));
                 e.changed(-1, true, kHere, at(40ms));
                 e.changed(PointerEvents::kButtons, true, kHere, at(50ms));
                 e.changed(7, true, kHere, at(60ms));
             },
             {frame(kLeft, kItem, at(20ms)), frameNow(kLeft)}}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// The UI's clock never stands still or goes back: a report made before the
// frame that ran last (it was on its way while that frame began), or frames run
// within the same tick, stand a step after the frame before.
TEST(PointerEventsClock, FramesStandAfterTheFrameBefore) {
    PointerEvents events;
    EXPECT_EQ(events.nextFrame(at(1s)).time, at(1s));
    events.changed(0, true, kHere, at(999ms));
    EXPECT_EQ(events.nextFrame(at(2s)).time, at(1s) + PointerEvents::kLeastStep);
    EXPECT_EQ(events.nextFrame(at(2s)).time, at(2s));
    EXPECT_EQ(events.nextFrame(at(2s)).time, at(2s) + PointerEvents::kLeastStep);
    EXPECT_EQ(events.nextFrame(at(3s)).time, at(3s));
}

// Whether the UI draws at once or waits for the window, frame after frame: each
// report gets a frame at once, the frame after the last one that took reports
// too (its outcome shows a frame later), and then the UI waits.
TEST(PointerEventsWake, EveryFrameThatTookReportsIsFollowedByOneMore) {
    struct Row {
        std::string name;
        std::function<void(PointerEvents&)> reports;
        std::vector<bool> wantsFrameAfter;  // after each frame, until the UI waits
    };
    const std::vector<Row> rows = {
        {"a tap: press and release together",
         [](PointerEvents& e) {
             e.changed(0, true, kHere, at(0ms));
             e.changed(0, false, kHere, at(1ms));
         },
         {true, true, false}},
        {"a move with no button held", [](PointerEvents& e) { e.moved(kItem, at(0ms)); }, {true, false}},
        {"a change that changes nothing", [](PointerEvents& e) { e.changed(0, false, kHere, at(0ms)); },
         {true, false}},
        {"nothing", [](PointerEvents&) {}, {false}},
    };
    for (const Row& row : rows) {
        PointerEvents events;
        row.reports(events);
        EXPECT_EQ(events.wantsFrame(), row.name != "nothing") << row.name << ", before the first frame";
        for (std::size_t i = 0; i < row.wantsFrameAfter.size(); ++i) {
            (void)events.nextFrame(kNow + std::chrono::milliseconds(i));
            EXPECT_EQ(events.wantsFrame(), row.wantsFrameAfter[i]) << row.name << ", after frame " << i;
        }
    }
}

}  // namespace
