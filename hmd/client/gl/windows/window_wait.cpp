// The window's thread reads its messages while it waits for an event that the
// drop sets, with a procedure of its own on the hidden window meanwhile.
#include "hmd/client/gl/window_wait.h"

#include <windows.h>

#include "logg/log.h"
#include "utils/handle/windows/unique_handle.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_WIN32
#define GLFW_NATIVE_INCLUDE_NONE
#include <GLFW/glfw3native.h>

namespace hmd::client::gl {

namespace {

std::error_code lastError() { return {static_cast<int>(GetLastError()), std::system_category()}; }

LRESULT CALLBACK waitingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The library only records a close request; the default procedure would
    // destroy the window.
    if (message == WM_CLOSE) return 0;
    return DefWindowProcW(window, message, wParam, lParam);
}

// Waits for `woken` without reading messages; senders to the thread's windows
// then wait as long.
void waitWithoutMessages(HANDLE woken) {
    if (WaitForSingleObject(woken, INFINITE) == WAIT_FAILED) {
        logg::logError(LOGG_HERE, lastError(), "hidden window's thread cannot wait for its drop");
    }
}

// Answers what is sent or posted to the thread's windows until `woken` is set.
// A set event wins over waiting messages, so a stream of them cannot hold the
// drop up.
void readMessagesUntil(HANDLE woken) {
    for (;;) {
        const DWORD result = MsgWaitForMultipleObjectsEx(1, &woken, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (result == WAIT_OBJECT_0) return;
        if (result == WAIT_FAILED) {
            logg::logError(LOGG_HERE, lastError(), "hidden window's thread cannot wait for messages");
            waitWithoutMessages(woken);
            return;
        }
        // Sent messages are answered inside PeekMessageW; a posted one is
        // dispatched here.
        MSG message;
        if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

}  // namespace

struct WindowWait::State {
    utils::handle::UniqueHandle woken;  // manual-reset, set by wake()
};

core::Result<WindowWait> WindowWait::create() {
    utils::handle::UniqueHandle woken(CreateEventW(nullptr, TRUE, FALSE, nullptr),
                                      utils::handle::UniqueHandle::NullIsInvalid);
    if (!woken.valid()) return logg::logError(LOGG_HERE, lastError(), "failed to create hidden window's wake event");
    auto state = std::make_unique<State>();
    state->woken = std::move(woken);
    return WindowWait(std::move(state));
}

WindowWait::WindowWait(std::unique_ptr<State> state) noexcept : mState(std::move(state)) {}
WindowWait::WindowWait(WindowWait&& other) noexcept = default;
WindowWait::~WindowWait() = default;

void WindowWait::wait(GLFWwindow* window) {
    const HANDLE woken = mState->woken.get();
    // May be called from any thread: it reads the window's record only.
    const HWND native = glfwGetWin32Window(window);
    const auto library = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(native, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&waitingProcedure)));
    if (library == nullptr) {
        // Reading messages now would run the library's procedure.
        logg::logError(LOGG_HERE, lastError(), "failed to replace hidden window's procedure");
        waitWithoutMessages(woken);
        return;
    }
    readMessagesUntil(woken);
    if (SetWindowLongPtrW(native, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(library)) == 0) {
        logg::logError(LOGG_HERE, lastError(), "failed to give hidden window its procedure back");
    }
}

void WindowWait::wake() {
    if (!SetEvent(mState->woken.get())) logg::logError(LOGG_HERE, lastError(), "failed to wake hidden window's thread");
}

}  // namespace hmd::client::gl
