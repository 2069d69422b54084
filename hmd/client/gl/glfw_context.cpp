#include "hmd/client/gl/glfw_context.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "hmd/client/gl/current_context.h"
#include "hmd/client/gl/window_wait.h"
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

// The process has run the same loader itself for a context that gives what the
// packing shader needs (the viewer does, for its window, at its start).
bool loadedByTheProcess() { return GLAD_GL_ES_VERSION_3_1 != 0; }

GLFWwindow* makeHiddenWindow(GLFWwindow* shareWindow) {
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
    return window;
}

}  // namespace

// The thread a context's window belongs to. It makes the window, hands it over
// and, once woken because the context is dropped, destroys it and ends.
struct GlfwContext::WindowThread {
    explicit WindowThread(WindowWait wait) : dropped(std::move(wait)) {}

    std::mutex mutex;
    std::condition_variable changed;
    bool made = false;  // the window is made, or could not be (null)
    GLFWwindow* window = nullptr;
    std::string failure;  // the library's description when it could not be made
    WindowWait dropped;
    std::thread thread;

    void run(GLFWwindow* shareWindow) {
        GLFWwindow* const created = makeHiddenWindow(shareWindow);
        // The library keeps its errors per thread: only this one can read why.
        const char* description = nullptr;
        if (created == nullptr) glfwGetError(&description);
        {
            std::lock_guard lock(mutex);
            window = created;
            if (description != nullptr) failure = description;
            made = true;
        }
        changed.notify_all();
        if (created == nullptr) return;
        dropped.wait(created);
        glfwDestroyWindow(created);
    }
};

core::Result<GlfwContext> GlfwContext::create(GLFWwindow* shareWindow) {
    // Here, not on the window's thread: the library's own helper window belongs
    // to the thread that starts it.
    if (glfwInit() != GLFW_TRUE) return std::errc::state_not_recoverable;
    auto wait = WindowWait::create();
    if (!wait) return wait.error();

    // The caller's context (the application's, current here to connect) is
    // current here again when this returns, whichever copy of the window library
    // made it current. Some drivers refuse to share with a context that is
    // current on another thread than the one making the new context: it is let
    // go of meanwhile.
    const CurrentContext caller = CurrentContext::ofCallingThread();
    if (shareWindow != nullptr) CurrentContext::release();
    auto owner = std::make_unique<WindowThread>(std::move(wait).value());
    try {
        owner->thread = std::thread([o = owner.get(), shareWindow] { o->run(shareWindow); });
    } catch (const std::system_error& e) {
        caller.restore();
        return logg::logError(LOGG_HERE, e.code(), "failed to create IO context");
    }
    GLFWwindow* window = nullptr;
    {
        std::unique_lock lock(owner->mutex);
        owner->changed.wait(lock, [&] { return owner->made; });
        window = owner->window;
    }
    caller.restore();
    if (window == nullptr) {
        owner->thread.join();
        if (owner->failure.empty()) return logg::logInternalError(LOGG_HERE, "failed to create IO context");
        return logg::logInternalErrorFmt(LOGG_HERE, "failed to create IO context: {}", owner->failure);
    }
    GlfwContext context(window, std::move(owner));

    // Loaded from the new context, whether or not it shares: an application
    // that loads this library as a DLL has its own loader, whose entry points are
    // not this library's.
    auto& state = loaderState();
    std::lock_guard lock(state.mutex);
    if (!state.loaded && !loadedByTheProcess()) {
        glfwMakeContextCurrent(window);
        const int version = gladLoadGLES2(reinterpret_cast<GLADloadfunc>(glfwGetProcAddress));
        caller.restore();
        if (version == 0) return std::errc::function_not_supported;
        state.loaded = true;
    }
    return context;
}

GlfwContext::GlfwContext(GLFWwindow* window, std::unique_ptr<WindowThread> thread) noexcept
    : mWindow(window), mThread(std::move(thread)) {}

GlfwContext::GlfwContext(GlfwContext&& other) noexcept
    : mWindow(std::exchange(other.mWindow, nullptr)), mThread(std::move(other.mThread)) {}

GlfwContext& GlfwContext::operator=(GlfwContext&& other) noexcept {
    if (this != &other) {
        destroy();
        mWindow = std::exchange(other.mWindow, nullptr);
        mThread = std::move(other.mThread);
    }
    return *this;
}

GlfwContext::~GlfwContext() { destroy(); }

void GlfwContext::destroy() noexcept {
    if (!mThread) return;
    // The window's thread can delete the context only where it is current on no
    // other thread; current here, it would stay current without its window.
    if (glfwGetCurrentContext() == mWindow) glfwMakeContextCurrent(nullptr);
    mThread->dropped.wake();
    mThread->thread.join();
    mThread.reset();
    mWindow = nullptr;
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
    : mPrevious(CurrentContext::ofCallingThread()), mResult(context.makeCurrent()) {}

ScopedCurrentContext::~ScopedCurrentContext() { mPrevious.restore(); }

}  // namespace hmd::client::gl
