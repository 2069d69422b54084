#include "hmd/tools/lumscope/pointer_events.h"

namespace lumscope {

void PointerEvents::moved(Position position) { mPointer = position; }

void PointerEvents::changed(int button, bool down, Position now) {
    if (button < 0 || static_cast<std::size_t>(button) >= kButtons) return;
    const auto index = static_cast<std::size_t>(button);
    if (mLatest[index] == down) return;
    mLatest[index] = down;
    mChanges.push_back({index, down, mPointer.value_or(now)});
}

PointerEvents::Frame PointerEvents::nextFrame() {
    Frame frame;
    if (!mChanges.empty()) {
        const Change change = mChanges.front();
        mChanges.pop_front();
        mSeen[change.button] = change.down;
        frame.position = change.at;
    }
    frame.down = mSeen;
    return frame;
}

}  // namespace lumscope
