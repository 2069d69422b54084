// The hidden GL context: an invisible 1x1 window of the window library whose
// context shares objects with the application's. Without a share window it asks
// for OpenGL 4.5 core and, once per process, loads the GL entry points; with one
// it takes the library's default hints and relies on the entry points the
// application has already loaded through the same loader.
//
// Where a window belongs to the thread that made it (see window_owner.h), the
// window library destroys it only on that thread (on another thread the window
// itself would stay behind), so a context dropped on another thread hands its
// window over to the thread that made it, which destroys it the next time it
// makes or drops a hidden context; until then the hidden window and its context
// stay. A window that the library has already destroyed (the application shut it
// down) is forgotten, never destroyed again. So is a window whose thread has
// ended: its native window went with the thread, and whether the library has
// freed its record since cannot be told, so it is left to the library, and its
// record and GL context stay until the application next shuts the library down.
//
// It leaves the window library initialised (the application may own it) and
// installs no error callback of its own.
#pragma once

#include <utility>

#include "hmd/client/gl/context.h"
#include "hmd/client/gl/window_owner.h"

struct GLFWwindow;

namespace hmd::client::gl {

class GlfwContext final : public Context {
public:
    // Fails with generic state_not_recoverable when the window library cannot
    // start (no display, for one), internal error 1 when the window cannot be
    // made, function_not_supported when the entry points cannot be loaded.
    // Returns with no context current on the calling thread.
    static core::Result<GlfwContext> create(GLFWwindow* shareWindow);

    GlfwContext(GlfwContext&& other) noexcept
        : mWindow(std::exchange(other.mWindow, nullptr)), mOwner(std::move(other.mOwner)) {}
    GlfwContext& operator=(GlfwContext&& other) noexcept;
    GlfwContext(const GlfwContext&) = delete;
    GlfwContext& operator=(const GlfwContext&) = delete;
    ~GlfwContext() override;

    // Fails with internal error 1 when the window library did not make it current
    // (it is current on another thread, for one).
    core::Result<void> makeCurrent() override;
    core::Result<void> makeUncurrent() override;
    ReleaseFunction getReleaseFunction() override { return &releaseCurrentContext; }
    static core::Result<void> releaseCurrentContext();

    GLFWwindow* window() const noexcept { return mWindow; }

private:
    explicit GlfwContext(GLFWwindow* window) noexcept
        : mWindow(window), mOwner(WindowOwner::ofNewWindow(window)) {}
    // Destroys the window now where this thread may, else hands it over.
    static void destroyWindow(GLFWwindow* window, WindowOwner owner) noexcept;

    GLFWwindow* mWindow;
    WindowOwner mOwner;
};

// Makes a context current on the calling thread for one scope, and then makes
// current again whatever window-library context was current before (none, or the
// application's). A context made current outside the window library is not
// restored.
class ScopedCurrentContext {
public:
    explicit ScopedCurrentContext(Context& context);
    ~ScopedCurrentContext();
    ScopedCurrentContext(const ScopedCurrentContext&) = delete;
    ScopedCurrentContext& operator=(const ScopedCurrentContext&) = delete;
    // Whether the context was made current.
    const core::Result<void>& result() const noexcept { return mResult; }

private:
    GLFWwindow* mPrevious;
    core::Result<void> mResult;
};

}  // namespace hmd::client::gl
