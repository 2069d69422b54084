// How the thread that owns a hidden window waits for its context to be dropped.
//
// On Windows the system sends messages to every top-level window and to the
// thread's own input-method window (other programs' broadcasts, the
// application's own calls such as GetWindowText), and the sender waits until the
// window's thread has answered. So there the thread answers what is sent to its
// windows while it waits, through a window procedure of its own in place of the
// window library's: the library's procedure must not run beside the
// application's calls into the library. It hands everything to the system's
// default procedure but ignores a close request, as the library does, so that
// nothing destroys the window behind the library's back; the library's procedure
// is back before the wait returns. Elsewhere the thread just waits.
#pragma once

#include <memory>

#include "core/result.h"

struct GLFWwindow;

namespace hmd::client::gl {

class WindowWait {
public:
    // Fails, logged, when the system cannot give what the wait needs.
    static core::Result<WindowWait> create();

    WindowWait(WindowWait&& other) noexcept;
    ~WindowWait();

    // On the thread that made `window`: returns once wake() has been called.
    void wait(GLFWwindow* window);
    // From any thread.
    void wake();

private:
    struct State;
    explicit WindowWait(std::unique_ptr<State> state) noexcept;

    std::unique_ptr<State> mState;
};

}  // namespace hmd::client::gl
