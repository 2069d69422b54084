// Test support: drives a program's window the way a person does, through the X
// server that the Wine session draws on: clicks and keys go in as input events
// (xdotool, through the X server's test extension) and pictures of the window are
// taken as the X server shows it (xwd). The X tools are Linux programs; a test
// running under Wine starts them through Wine, which runs them outside Windows,
// and learns that one has finished from the status file its shell leaves behind.
//
// Windows tests under Wine only. Needs xdotool, xwd and a display (DISPLAY).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace lumscope::tests {

using Rgb = std::array<int, 3>;

// A picture of a window: 8 bits a channel, rows top to bottom.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    Rgb at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
    bool isNear(int x, int y, Rgb expected, int tolerance) const;
    // How many pixels of the rectangle are within the tolerance of the colour.
    int count(int x0, int y0, int x1, int y1, Rgb colour, int tolerance) const;
};

// Reads an X window dump (ZPixmap, 24 or 32 bits a pixel, true colour).
core::Result<Picture> decodeXwd(const std::vector<std::uint8_t>& bytes);

// A scratch folder that Windows and Linux programs both reach, and a shell of
// the Linux side that runs in it.
class UnixShell {
public:
    static core::Result<UnixShell> create();
    ~UnixShell();
    UnixShell(UnixShell&& other) noexcept;
    UnixShell& operator=(UnixShell&&) = delete;
    UnixShell(const UnixShell&) = delete;

    // Runs `script` with /bin/sh in the scratch folder and returns its standard
    // output once it has exited with status 0; nothing when it failed or did not
    // finish within the time-out. The script may not contain double quotes.
    std::optional<std::string> run(const std::string& script, std::chrono::milliseconds timeout);

    const std::wstring& windowsFolder() const { return mWindowsFolder; }
    const std::string& unixFolder() const { return mUnixFolder; }

private:
    UnixShell() = default;
    std::wstring mWindowsFolder;  // with a trailing backslash
    std::string mUnixFolder;      // with a trailing slash
    std::wstring mShell;          // /bin/sh by its Windows name
    unsigned mRuns = 0;
};

// One top-level X window, found by its title.
class XWindow {
public:
    // How long a hand rests the pointer before a click, and holds the button.
    static constexpr std::chrono::milliseconds kHandRest{300};
    static constexpr std::chrono::milliseconds kHandHold{150};

    // Waits until a visible window of exactly this title exists.
    static std::optional<XWindow> find(UnixShell& shell, const std::string& title, std::chrono::milliseconds timeout);

    // A click of the left button at a point of the window (window pixels), as a
    // hand clicks: the pointer arrives, rests there a moment, and the button is
    // held down for `held` (none: pressed and let go back to back) before it is
    // let go; then, when asked, the pointer moves on to `then` at once.
    bool click(int x, int y, std::chrono::milliseconds held = kHandHold,
               std::optional<std::array<int, 2>> then = std::nullopt);
    // A tap of the left button, as a touchpad sends it: the pointer arrives and
    // rests, and the button goes down and up back to back, with nothing after
    // it. When `busy`, the window's program is stopped while the tap is made
    // and goes on a moment later, so that the press and the release reach it
    // together, as they reach a UI thread that was busy. A picture of the
    // window is taken `pictureAfter` the release (or the program's going on),
    // in the same run, so that the wait is what it says.
    std::optional<Picture> tap(int x, int y, bool busy, std::chrono::milliseconds pictureAfter);
    // Clicks made while the window's program is stopped, as a busy UI thread
    // would leave them waiting: the pointer arrives and rests, the program
    // stops, each click (pressed and let go back to back) comes `apart` after
    // the one before, and the program goes on `stopped` after it stopped (the
    // clicks take less).
    bool clicksWhileStopped(int x, int y, int clicks, std::chrono::milliseconds apart,
                            std::chrono::milliseconds stopped);
    // A drag with the left button, let go while it moves: pressed at a point
    // after a rest, the pointer moved `steps` times by (dx, dy), `pause` apart,
    // and the button let go together with the last step.
    bool drag(int x, int y, int dx, int dy, int steps, std::chrono::milliseconds pause);
    // Gives the window the keyboard and presses and releases one key (an X key
    // name: "p", "Escape").
    bool key(const std::string& name);
    std::optional<Picture> picture();
    // Takes pictures until one satisfies the condition, and returns that one.
    std::optional<Picture> waitForPicture(const std::function<bool(const Picture&)>& condition,
                                          std::chrono::milliseconds timeout);
    // The picture taken last, for messages about a wait that failed.
    const std::optional<Picture>& lastPicture() const { return mLast; }

    const std::string& id() const { return mId; }

private:
    XWindow(UnixShell& shell, std::string id) : mShell(&shell), mId(std::move(id)) {}
    // The xdotool words that move the pointer to a point of the window and wait
    // until it is there.
    std::string moveTo(int x, int y) const;
    // Runs a script that leaves a dump of the window in window.xwd, and reads it.
    std::optional<Picture> pictureAfter(const std::string& script);
    // The shell words that stop the window's program, and make it go on
    // whatever ends the script.
    std::string stopProgram() const;
    UnixShell* mShell;
    std::string mId;
    std::optional<Picture> mLast;
};

}  // namespace lumscope::tests
