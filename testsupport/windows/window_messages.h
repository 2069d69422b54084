// Window messages in tests: a test thread that owns a window reads its messages
// while it waits, as an application's window thread does, and a broadcast to
// every top-level window of the desktop is timed.
#pragma once

#include <windows.h>

#include <chrono>

namespace testsupport {

// Reads and dispatches the calling thread's messages until `done` holds; false
// when it still does not after the time-out.
template <typename Condition>
bool readMessagesUntil(Condition done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return true;
}

// Sends `message` to every top-level window and returns once each has answered
// or has not within `perWindow`: how long that took. WM_SETTINGCHANGE goes with
// the section "Environment", as environment editors send it.
inline std::chrono::milliseconds timeBroadcast(UINT message, std::chrono::milliseconds perWindow) {
    const LPARAM section = message == WM_SETTINGCHANGE ? reinterpret_cast<LPARAM>(L"Environment") : 0;
    const auto start = std::chrono::steady_clock::now();
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(HWND_BROADCAST, message, 0, section, SMTO_NORMAL, static_cast<UINT>(perWindow.count()),
                        &answer);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

}  // namespace testsupport
