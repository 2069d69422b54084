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

// Windows let go of on another thread than the one that created them, each
// waiting for its creator. Lives until exit.
struct HandedOverWindows {
    std::mutex mutex;
    std::vector<std::pair<std::thread::id, GLFWwindow*>> windows;
};
HandedOverWindows& handedOver() {
    static auto* windows = new HandedOverWindows;
    return *windows;
}

// Destroys the windows handed over to the calling thread.
void destroyHandedOverWindows() {
    std::vector<GLFWwindow*> mine;
    {
        auto& pending = handedOver();
        std::lock_guard lock(pending.mutex);
        std::erase_if(pending.windows, [&](const auto& entry) {
            if (entry.first != std::this_thread::get_id()) return false;
            mine.push_back(entry.second);
            return true;
        });
    }
    for (GLFWwindow* window : mine) glfwDestroyWindow(window);
}

}  // namespace

void GlfwContext::destroyWindow(GLFWwindow* window, std::thread::id creator) noexcept {
    if (window == nullptr) return;
    if (creator != std::this_thread::get_id()) {
        auto& pending = handedOver();
        std::lock_guard lock(pending.mutex);
        pending.windows.emplace_back(creator, window);
        return;
    }
    glfwDestroyWindow(window);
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
        destroyWindow(mWindow, mCreator);
        mWindow = std::exchange(other.mWindow, nullptr);
        mCreator = other.mCreator;
    }
    return *this;
}

GlfwContext::~GlfwContext() { destroyWindow(mWindow, mCreator); }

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
