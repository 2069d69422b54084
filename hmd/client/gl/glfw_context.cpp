#include "hmd/client/gl/glfw_context.h"

#include <mutex>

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

}  // namespace

core::Result<GlfwContext> GlfwContext::create(GLFWwindow* shareWindow) {
    if (glfwInit() != GLFW_TRUE) return std::errc::state_not_recoverable;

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
        if (mWindow) glfwDestroyWindow(mWindow);
        mWindow = std::exchange(other.mWindow, nullptr);
    }
    return *this;
}

GlfwContext::~GlfwContext() {
    if (mWindow) glfwDestroyWindow(mWindow);
}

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
