#include "hmd/client/gl/window_owner.h"

#include <windows.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_WIN32
#define GLFW_NATIVE_INCLUDE_NONE
#include <GLFW/glfw3native.h>

namespace hmd::client::gl {

WindowOwner WindowOwner::ofNewWindow(GLFWwindow* window) noexcept {
    WindowOwner owner;
    owner.mThreadId = GetCurrentThreadId();
    owner.mNativeWindow = glfwGetWin32Window(window);
    return owner;
}

// A thread that happens to get the id of an owner that has ended is taken for
// the owner; its window's native window has gone, so libraryHas is false for it
// and nothing is destroyed on that account.
bool WindowOwner::isCallingThread() const noexcept { return GetCurrentThreadId() == mThreadId; }

bool WindowOwner::libraryHas(GLFWwindow* window) const noexcept {
    // The library ties each of its windows to its record by this property, and
    // takes it off when it destroys the window, also where the destruction of the
    // window itself fails (on another thread than its owner). Window handles are
    // not reused while other windows come and go, so a live handle with the
    // record on it is still that window.
    const auto native = static_cast<HWND>(mNativeWindow);
    return native != nullptr && IsWindow(native) && GetPropW(native, L"GLFW") == window;
}

}  // namespace hmd::client::gl
