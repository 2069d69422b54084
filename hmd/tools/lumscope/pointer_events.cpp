/*
 * Queues the window's pointer reports and hands them to the UI one per frame. moved and changed
 * append reports, merging a run of held-button moves into one. nextFrame pops the oldest report,
 * applies its button change to mSeen, and keeps frame times strictly rising.
 */
#include "hmd/tools/lumscope/pointer_events.h"

#include <algorithm>

namespace lumscope {

bool PointerEvents::held() const {
    return std::any_of(mLatest.begin(), mLatest.end(), [](bool down) { return down; });
}

void PointerEvents::moved(Position position, Clock::time_point at) {
    mReportedSinceFrame = true;
    mPointer = position;
    if (!held()) return;
    // A drag: the frames see the button still down where the pointer went, the
    // newest of a run of moves standing for the run.
    if (!mReports.empty() && !mReports.back().button) {
        mReports.back().at = position;
        mReports.back().time = at;
    } else {
        mReports.push_back({std::nullopt, false, position, at});
    }
}

void PointerEvents::changed(int button, bool down, Position now, Clock::time_point at) {
    mReportedSinceFrame = true;
    if (button < 0 || static_cast<std::size_t>(button) >= kButtons) return;
    const auto index = static_cast<std::size_t>(button);
    if (mLatest[index] == down) return;
    mLatest[index] = down;
    // The pointer's position as the change is handled is used only until some move has been
    // reported.
    mReports.push_back({index, down, mPointer.value_or(now), at});
}

PointerEvents::Frame PointerEvents::nextFrame(Clock::time_point now) {
    Frame frame;
    frame.time = now;
    // Saved before clearing, so wantsFrame still asks for one more frame after a frame that
    // followed reports.
    mLastFrameTookReports = mReportedSinceFrame;
    mReportedSinceFrame = false;
    if (!mReports.empty()) {
        const Report report = mReports.front();
        mReports.pop_front();
        // Move reports carry no button, so only changes alter what frames see as down.
        if (report.button) mSeen[*report.button] = report.down;
        frame.position = report.at;
        frame.time = report.time;
        mLastFrameTookReports = true;
    }
    // A report made at 999 ms, taken after a frame at 1 s, stands at 1 s plus one microsecond.
    if (mLastFrame) frame.time = std::max(frame.time, *mLastFrame + kLeastStep);
    mLastFrame = frame.time;
    frame.down = mSeen;
    return frame;
}

}  // namespace lumscope
