// Where a window's thread has no messages to answer (the X11 build), it waits on
// a condition variable.
#include "hmd/client/gl/window_wait.h"

#include <condition_variable>
#include <mutex>

namespace hmd::client::gl {

struct WindowWait::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool woken = false;
};

core::Result<WindowWait> WindowWait::create() { return WindowWait(std::make_unique<State>()); }

WindowWait::WindowWait(std::unique_ptr<State> state) noexcept : mState(std::move(state)) {}
WindowWait::WindowWait(WindowWait&& other) noexcept = default;
WindowWait::~WindowWait() = default;

void WindowWait::wait(GLFWwindow*) {
    std::unique_lock lock(mState->mutex);
    mState->changed.wait(lock, [&] { return mState->woken; });
}

void WindowWait::wake() {
    {
        std::lock_guard lock(mState->mutex);
        mState->woken = true;
    }
    mState->changed.notify_all();
}

}  // namespace hmd::client::gl
