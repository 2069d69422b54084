// The pointer as the window reported it, handed to the UI one report a frame:
// each change of a button, and each move made while a button is held, with
// where the pointer was and when the report was made.
//
// Dear ImGui's window-library back end reads the buttons and the pointer as a
// frame starts, so whatever happened since the last frame collapses into the
// state of that moment: a button let go over a menu item reads as let go where
// the pointer went next, should the move come before the frame; a press and
// release between two frames reads as a press until some later frame, wherever
// the pointer is then; and a drag let go while it moves ends where the last
// frame saw it, short of where the button was let go. Its clock is the frames'
// own, so that two clicks that waited out a busy moment together read as a
// double-click however far apart they were made. Here the window's own reports
// are kept in order: each change of a button with the last position the window
// reported before it, each move while a button is held (the newest of a run of
// them), and the time of each; every frame takes the oldest report not yet
// seen, and stands for the moment it was made.
//
// Deliberately left out: the wheel, keys and text, which the back end takes as
// events already.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

namespace lumscope {

class PointerEvents {
public:
    using Clock = std::chrono::steady_clock;

    // The buttons the UI knows (left, right, middle and two more).
    static constexpr std::size_t kButtons = 5;
    // How far apart two frames stand at the least, so that the UI's clock
    // always moves on.
    static constexpr Clock::duration kLeastStep = std::chrono::microseconds(1);

    struct Position {
        double x = 0;
        double y = 0;
        bool operator==(const Position&) const = default;
    };

    // What one frame sees.
    struct Frame {
        std::array<bool, kButtons> down{};
        // Where the report this frame carries was made; none when it carries
        // none, and the pointer is where it is now.
        std::optional<Position> position;
        // The moment the frame stands for: when its report was made, or now;
        // always after the frame before.
        Clock::time_point time;
        bool operator==(const Frame&) const = default;
    };

    // The window reported the pointer at a new position.
    void moved(Position position, Clock::time_point at);
    // A button went down or up. `now` is where the pointer is as the change is
    // handled, taken when no move has been reported yet. Buttons the UI does
    // not know and changes that change nothing are dropped.
    void changed(int button, bool down, Position now, Clock::time_point at);

    // The next frame's view: the oldest report not yet seen, on top of those
    // before it, or the buttons as they are once every report has been seen.
    Frame nextFrame(Clock::time_point now);
    // Whether reports wait for frames of their own.
    bool pending() const { return !mReports.empty(); }
    // Whether the UI should draw a frame now rather than wait for the window:
    // reports wait, or the last frame took some, whose outcome Dear ImGui shows
    // a frame later (a menu opens unseen while it is measured, a chosen item
    // closes its menu).
    bool wantsFrame() const { return pending() || mReportedSinceFrame || mLastFrameTookReports; }

private:
    struct Report {
        std::optional<std::size_t> button;  // none: a move while a button is held
        bool down = false;
        Position at;
        Clock::time_point time;
    };

    bool held() const;

    std::deque<Report> mReports;
    std::array<bool, kButtons> mSeen{};    // as frames have seen them so far
    std::array<bool, kButtons> mLatest{};  // once every report is seen
    std::optional<Position> mPointer;
    std::optional<Clock::time_point> mLastFrame;
    bool mReportedSinceFrame = false;
    bool mLastFrameTookReports = false;
};

}  // namespace lumscope
