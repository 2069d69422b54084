// The hidden GL context: an invisible 1x1 window of the window library whose
// context shares objects with the application's. Without a share window it asks
// for OpenGL 4.5 core; with one it takes the library's default hints. Once per
// process it loads the library's GL entry points from it, unless the process has
// already loaded them through the same loader (the viewer, for its window): an
// application that loads this library as a DLL has a loader and a window
// library of its own, and the share window is a window of that window library,
// which must be of the version this one is, as this one reads its record.
//
// On Windows a window belongs to the thread that made it: only that thread can
// destroy it, and the system takes it away when that thread ends, leaving the
// window library's record of it and its GL context behind; while it lives, the
// library cannot unregister its window class, so it cannot be started again
// after a shut-down. So each context makes its window on a thread of its own,
// which then waits until the context is dropped and destroys the window before
// it ends. While it waits it answers what is sent to its windows, which other
// programs' broadcasts and the application's own messages to the window wait
// for, through a procedure of its own in place of the library's: nothing of the
// library runs there beside the application's calls into it (window_wait.h).
// Whatever threads make, use and drop a context, and whether they still live,
// its window and GL context are gone once the drop has returned. Making and
// dropping wait for that thread's calls into the window library, so to the
// application they are calls into the library on its own thread like any other.
//
// It leaves the window library initialised (the application may own it) and
// installs no error callback of its own. A context must be dropped before the
// application shuts the library down: the library cannot destroy a window of
// another thread.
#pragma once

#include <memory>
#include <utility>

#include "hmd/client/gl/context.h"
#include "hmd/client/gl/current_context.h"

struct GLFWwindow;

namespace hmd::client::gl {

class GlfwContext final : public Context {
public:
    // Fails with generic state_not_recoverable when the window library cannot
    // start (no display, for one), internal error 1 when the window cannot be
    // made (logged with the library's description of why), the system's code
    // when the window's thread or what it waits on cannot be made,
    // function_not_supported when the entry points cannot be loaded. The share
    // window's context may be current on the calling thread (it is not current
    // anywhere while the new context is made) but on no other. Returns with the
    // context that was current on the calling thread current again, or none,
    // whichever copy of the window library made it current.
    static core::Result<GlfwContext> create(GLFWwindow* shareWindow);

    GlfwContext(GlfwContext&& other) noexcept;
    GlfwContext& operator=(GlfwContext&& other) noexcept;
    GlfwContext(const GlfwContext&) = delete;
    GlfwContext& operator=(const GlfwContext&) = delete;
    // Returns once the window's thread has destroyed it and ended. It must not be
    // current on any other thread than the calling one.
    ~GlfwContext() override;

    // Fails with internal error 1 when the window library did not make it current
    // (it is current on another thread, for one).
    core::Result<void> makeCurrent() override;
    core::Result<void> makeUncurrent() override;
    ReleaseFunction getReleaseFunction() override { return &releaseCurrentContext; }
    static core::Result<void> releaseCurrentContext();

    GLFWwindow* window() const noexcept { return mWindow; }

private:
    struct WindowThread;
    GlfwContext(GLFWwindow* window, std::unique_ptr<WindowThread> thread) noexcept;
    void destroy() noexcept;

    GLFWwindow* mWindow = nullptr;
    std::unique_ptr<WindowThread> mThread;
};

// Makes a context current on the calling thread for one scope, and then makes
// current again whatever context was current before (none, or the
// application's, whichever copy of the window library made it current).
class ScopedCurrentContext {
public:
    explicit ScopedCurrentContext(Context& context);
    ~ScopedCurrentContext();
    ScopedCurrentContext(const ScopedCurrentContext&) = delete;
    ScopedCurrentContext& operator=(const ScopedCurrentContext&) = delete;
    // Whether the context was made current.
    const core::Result<void>& result() const noexcept { return mResult; }

private:
    CurrentContext mPrevious;
    core::Result<void> mResult;
};

}  // namespace hmd::client::gl
