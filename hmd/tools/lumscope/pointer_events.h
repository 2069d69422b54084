// The pointer's button changes as they happened, each with where the pointer was
// when it happened, handed to the UI one change a frame.
//
// Dear ImGui's window-library back end reads the buttons and the pointer as a
// frame starts, so whatever happened since the last frame collapses into the
// state of that moment: a button let go over a menu item reads as let go where
// the pointer went next, should the move come before the frame, and a press and
// release between two frames reads as a press until some later frame, wherever
// the pointer is then. Here the window's own reports are kept in order: each
// change of a button with the last position the window reported before it, and
// every frame takes the oldest change not yet seen.
//
// Deliberately left out: the wheel, keys and text, which the back end takes as
// events already.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <optional>

namespace lumscope {

class PointerEvents {
public:
    // The buttons the UI knows (left, right, middle and two more).
    static constexpr std::size_t kButtons = 5;

    struct Position {
        double x = 0;
        double y = 0;
        bool operator==(const Position&) const = default;
    };

    // What one frame sees.
    struct Frame {
        std::array<bool, kButtons> down{};
        // Where the change this frame carries happened; none when it carries
        // none, and the pointer is where it is now.
        std::optional<Position> position;
        bool operator==(const Frame&) const = default;
    };

    // The window reported the pointer at a new position.
    void moved(Position position);
    // A button went down or up. `now` is where the pointer is as the change is
    // handled, taken when no move has been reported yet. Buttons the UI does
    // not know and changes that change nothing are dropped.
    void changed(int button, bool down, Position now);

    // The next frame's view: the oldest change not yet seen, on top of those
    // before it, or the buttons as they are once every change has been seen.
    Frame nextFrame();
    // Whether changes wait for frames of their own.
    bool pending() const { return !mChanges.empty(); }

private:
    struct Change {
        std::size_t button;
        bool down;
        Position at;
    };

    std::deque<Change> mChanges;
    std::array<bool, kButtons> mSeen{};    // as frames have seen them so far
    std::array<bool, kButtons> mLatest{};  // once every change is seen
    std::optional<Position> mPointer;
};

}  // namespace lumscope
