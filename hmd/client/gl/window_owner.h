// The thread that a hidden window belongs to, as the window system sees it.
//
// On Windows a window belongs to the thread that made it: only that thread can
// destroy it, and the system destroys it when that thread ends, leaving the
// window library's record of it and its GL context behind. The native window
// also tells whether the window library still has the window: the application
// may shut the library down, which destroys every window and frees its records.
// Once the thread has ended the two cannot be told apart: the record may be
// there still or may have been freed (and its memory handed out again).
//
// Elsewhere windows belong to no thread: every thread counts as the owner, and
// whether the library still has a window cannot be told (it is taken that it
// does).
#pragma once

#include <utility>

struct GLFWwindow;

namespace hmd::client::gl {

class WindowOwner {
public:
    // The calling thread, as the owner of the live window it has just made.
    static WindowOwner ofNewWindow(GLFWwindow* window) noexcept;

    WindowOwner() noexcept = default;
    WindowOwner(WindowOwner&& other) noexcept
        : mThreadId(std::exchange(other.mThreadId, 0)),
          mNativeWindow(std::exchange(other.mNativeWindow, nullptr)) {}
    WindowOwner& operator=(WindowOwner&& other) noexcept {
        mThreadId = std::exchange(other.mThreadId, 0);
        mNativeWindow = std::exchange(other.mNativeWindow, nullptr);
        return *this;
    }
    WindowOwner(const WindowOwner&) = delete;
    WindowOwner& operator=(const WindowOwner&) = delete;

    bool isCallingThread() const noexcept;
    // Whether the window library surely still has the window: its native window
    // is still the live window of that library window. False once the library
    // has destroyed the window, and also once the window's thread has ended,
    // whether or not the library has freed the record since. Never touches the
    // record.
    bool libraryHas(GLFWwindow* window) const noexcept;

private:
    unsigned long mThreadId = 0;
    void* mNativeWindow = nullptr;
};

}  // namespace hmd::client::gl
