// The number of top-level windows of this process, hidden ones included, for
// tests that check that what they made has gone.
#pragma once

#include <windows.h>

namespace testsupport {

inline int processWindows() {
    struct Count {
        DWORD process;
        int windows;
    } count{GetCurrentProcessId(), 0};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* c = reinterpret_cast<Count*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            c->windows += owner == c->process;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&count));
    return count.windows;
}

}  // namespace testsupport
