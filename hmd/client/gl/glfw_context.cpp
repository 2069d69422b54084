#include "hmd/client/gl/glfw_context.h"

#include <mutex>
#include <vector>

#include "logg/log.h"
#include "utils/gl/gl.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace hmd::client::gl {

namespace {

// Loaded once per process, under the mutex; a failed load leaves the flag clear
// so that the next context tries again. Both live until exit.
struct LoaderState {
    std::mutex mutex;
    bool loaded = false;
};
LoaderState& loaderState() {
    static auto* state = new LoaderState;
    return *state;
}

// Windows let go of on another thread than the one they belong to, each waiting
// for that thread. Lives until exit.
struct HandedOverWindow {
    GLFWwindow* window;
    WindowOwner owner;
};
struct HandedOverWindows {
    std::mutex mutex;
    std::vector<HandedOverWindow> windows;
};
HandedOverWindows& handedOver() {
    static auto* windows = new HandedOverWindows;
    return *windows;
}

// Destroys the windows handed over to the calling thread, and forgets those that
// the library no longer surely has: those it destroyed when it was shut down and
// those whose thread has ended. The record of the latter may have been freed by a
// shut-down since, and its memory may now be another window's: such a window is
// left to the library, which destroys it when the application next shuts it down.
void destroyHandedOverWindows() {
    std::vector<GLFWwindow*> doomed;
    {
        auto& pending = handedOver();
        std::lock_guard lock(pending.mutex);
        std::erase_if(pending.windows, [&](const HandedOverWindow& entry) {
            if (!entry.owner.libraryHas(entry.window)) return true;
            // Only its own thread can destroy it.
            if (!entry.owner.isCallingThread()) return false;
            doomed.push_back(entry.window);
            return true;
        });
    }
    for (GLFWwindow* window : doomed) glfwDestroyWindow(window);
}

}  // namespace

void GlfwContext::destroyWindow(GLFWwindow* window, WindowOwner owner) noexcept {
    if (window == nullptr) return;
    if (owner.isCallingThread()) {
        // Not when the library has destroyed it already, being shut down.
        if (owner.libraryHas(window)) glfwDestroyWindow(window);
    } else if (owner.libraryHas(window)) {
        auto& pending = handedOver();
        std::lock_guard lock(pending.mutex);
        pending.windows.push_back({window, std::move(owner)});
    }
    // Else forgotten, as in destroyHandedOverWindows.
    destroyHandedOverWindows();
}

core::Result<GlfwContext> GlfwContext::create(GLFWwindow* shareWindow) {
    if (glfwInit() != GLFW_TRUE) return std::errc::state_not_recoverable;
    destroyHandedOverWindows();

    glfwDefaultWindowHints();
    if (shareWindow == nullptr) {
        glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 5);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    }
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(1, 1, "Vantrel IO context", nullptr, shareWindow);
    glfwDefaultWindowHints();
    if (window == nullptr) return logg::logInternalError(LOGG_HERE, "failed to create IO context");
    GlfwContext context(window);

    if (shareWindow == nullptr) {
        auto& state = loaderState();
        std::lock_guard lock(state.mutex);
        if (!state.loaded) {
            GLFWwindow* previous = glfwGetCurrentContext();
            glfwMakeContextCurrent(window);
            const int version = gladLoadGLES2(reinterpret_cast<GLADloadfunc>(glfwGetProcAddress));
            glfwMakeContextCurrent(previous == window ? nullptr : previous);
            if (version == 0) return std::errc::function_not_supported;
            state.loaded = true;
        }
    }
    return context;
}

GlfwContext& GlfwContext::operator=(GlfwContext&& other) noexcept {
    if (this != &other) {
        destroyWindow(std::exchange(mWindow, nullptr), std::move(mOwner));
        mWindow = std::exchange(other.mWindow, nullptr);
        mOwner = std::move(other.mOwner);
    }
    return *this;
}

GlfwContext::~GlfwContext() { destroyWindow(mWindow, std::move(mOwner)); }

core::Result<void> GlfwContext::makeCurrent() {
    glfwMakeContextCurrent(mWindow);
    if (glfwGetCurrentContext() != mWindow) return logg::internalError();
    return {};
}

core::Result<void> GlfwContext::makeUncurrent() { return releaseCurrentContext(); }

core::Result<void> GlfwContext::releaseCurrentContext() {
    glfwMakeContextCurrent(nullptr);
    return {};
}

ScopedCurrentContext::ScopedCurrentContext(Context& context)
    : mPrevious(glfwGetCurrentContext()), mResult(context.makeCurrent()) {}

ScopedCurrentContext::~ScopedCurrentContext() { glfwMakeContextCurrent(mPrevious); }

}  // namespace hmd::client::gl
