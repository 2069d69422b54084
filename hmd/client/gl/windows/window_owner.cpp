#include "hmd/client/gl/window_owner.h"

#include <windows.h>

#include <system_error>

#include "logg/log.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_WIN32
#define GLFW_NATIVE_INCLUDE_NONE
#include <GLFW/glfw3native.h>

namespace hmd::client::gl {

WindowOwner WindowOwner::ofNewWindow(GLFWwindow* window) noexcept {
    WindowOwner owner;
    owner.mThreadId = GetCurrentThreadId();
    // Without a handle the thread's end goes unseen: a window handed over to it
    // then waits for a thread of its id, as if it ran on.
    owner.mThread = OpenThread(SYNCHRONIZE, FALSE, owner.mThreadId);
    if (owner.mThread == nullptr) {
        logg::logError(LOGG_HERE, {static_cast<int>(GetLastError()), std::system_category()},
                       "failed to open the thread of an IO context");
    }
    owner.mNativeWindow = glfwGetWin32Window(window);
    return owner;
}

WindowOwner::~WindowOwner() {
    if (mThread != nullptr) CloseHandle(mThread);
}

bool WindowOwner::isCallingThread() const noexcept { return GetCurrentThreadId() == mThreadId; }

bool WindowOwner::hasEnded() const noexcept {
    return mThread != nullptr && WaitForSingleObject(mThread, 0) == WAIT_OBJECT_0;
}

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
