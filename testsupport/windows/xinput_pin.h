// For tests that shut the window library down: it unloads XInput then, while
// XInput's own device thread may still run in it, and under Wine that thread
// then jumps into the unmapped library and the test crashes (now and then, on a
// busy machine). Pinned, the library stays until the process ends.
#pragma once

#include <windows.h>

namespace testsupport {

inline void keepXInputLoaded() {
    for (const wchar_t* name : {L"xinput1_4.dll", L"xinput1_3.dll"}) {
        HMODULE module = nullptr;
        (void)GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, name, &module);
    }
}

}  // namespace testsupport
